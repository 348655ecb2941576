// Texts of the browser layer.
#pragma once

#include <string>
#include <string_view>

namespace zplatform::browser::msg {

// The constants view string literals and stay valid for the whole run. The functions below copy
// their arguments into a new string, so a view passed in need only outlive the call.
inline constexpr std::string_view kBrowserGone = "the browser has gone";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kViewClosed = "the view is closed";
inline constexpr std::string_view kNoSession = "the view has no session";

inline std::string SpawnFailed(std::string_view path, std::string_view why) {
  return "could not start the browser " + std::string(path) + ": " + std::string(why);
}
inline std::string PipeFailed(std::string_view why) {
  return "could not make the browser's pipe: " + std::string(why);
}
// The number is printed as given; a raw wait status is not decoded here.
inline std::string BrowserExited(int status_code) {
  return "the browser exited at start-up with code " + std::to_string(status_code);
}
// Chromium refuses a profile folder that another of its processes holds.
inline std::string ProfileBusy(std::string_view folder) {
  // The 21 is part of the text, not an argument, so this fits that exit code alone.
  return "the browser's data folder " + std::string(folder) + " is in use by another browser (exit code 21)";
}
// The method comes first, as in "Page.navigate: " and then the error text; BadReply keeps the same
// shape for a reply that holds no result.
inline std::string ProtocolError(std::string_view method, std::string_view text) {
  return std::string(method) + ": " + std::string(text);
}
inline std::string BadReply(std::string_view method) {
  return std::string(method) + ": no result in the reply";
}
inline std::string PostFailed(std::string_view why) {
  return "PostSharedBufferToScript: " + std::string(why);
}
// The shared buffer's transport falls back to the DevTools protocol: one info line.
inline std::string TransportOverDevTools(std::string_view why) {
  // The reason ends the line after a colon, so it should be a fragment without a full stop, as
  // kForcedFallback and LoopbackRefused are.
  return "[host] shared buffer: the page's transport uses the DevTools protocol: " + std::string(why);
}
inline std::string LoopbackRefused(std::string_view error) {
  return "the loopbackNetwork grant was refused (" + std::string(error) + ")";
}
// The 5 s is plain text tied to no constant, so a change to the wait has to be made here too.
inline constexpr std::string_view kSocketLate = "its loopback socket was not up within 5 s";
inline constexpr std::string_view kForcedFallback = "forced by a test setting";
// The fallback failed too: the document gets no buffer.
inline std::string TransportFailed(std::string_view why) {
  // Opens with "[host] wire:", unlike the fallback's "[host] shared buffer:", so a log filter
  // needs both to follow one document from fallback to failure.
  return "[host] wire: no shared buffer for this document: the DevTools transport failed: " +
         std::string(why);
}
inline constexpr std::string_view kNoTransportWorker = "the transport worker never started";
inline constexpr std::string_view kNotMadeHere = "the region was not made by this view";
inline constexpr std::string_view kNotBufferView = "the view was not made for a shared buffer";
inline constexpr std::string_view kNoDocument = "no document to post to";
inline constexpr std::string_view kDocumentTransportFailed = "the document's transport failed";
inline std::string FileError(std::string_view path, std::string_view why) {
  return std::string(path) + ": " + std::string(why);
}

}  // namespace zplatform::browser::msg
