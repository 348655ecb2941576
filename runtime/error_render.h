// Turns a thrown script value into the text a user reads ("Uncaught TypeError: ...\n    at
// file:///a.js:3:7"). Failed loads, the loop's errors and evaluation errors all use it.
#pragma once

#include <v8-context.h>
#include <v8-exception.h>
#include <v8-local-handle.h>
#include <v8-message.h>
#include <v8-value.h>

#include <string>
#include <string_view>

namespace zrt {

// "url:line:col", with the 1-based line and column that editors show.
std::string FormatLocation(std::string_view url, int line, int column);

// The exception's stack when it has one, else its string form; when that text names no place,
// the location of `message` (may be empty) is added as a frame line.
std::string DescribeException(v8::Isolate* isolate, v8::Local<v8::Context> context,
                              v8::Local<v8::Value> exception, v8::Local<v8::Message> message);

// msg::kUncaught followed by DescribeException of what `try_catch` caught.
std::string RenderCaught(v8::Isolate* isolate, v8::Local<v8::Context> context,
                         const v8::TryCatch& try_catch);

}  // namespace zrt
