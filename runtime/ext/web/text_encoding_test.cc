// TextEncoder and TextDecoder on a real isolate: UTF-8 with lone surrogates, encodeInto
// bounds, BOM handling, replacement and fatal mode, streaming across chunk boundaries, labels,
// and UTF-16 in both byte orders.
#include <gtest/gtest.h>

#include "runtime/ext/ext_test_support.h"

namespace zrt::ext {
namespace {

using testing::ExpectShows;
using testing::MakeWebRuntime;
using testing::Show;

// Encodes and decodes small byte sequences in script and compares the results as text. The fixture
// defines two short helpers, enc and dec, for cases that need one call on a new encoder or
// decoder; cases about streaming or options build their own objects, because a decoder carries
// pending bytes and BOM state from one call to the next.
class TextEncodingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = MakeWebRuntime();
    ASSERT_NE(runtime_, nullptr);
    // enc gives the bytes as decimal numbers. dec passes its result through escape, which turns
    // characters outside ASCII into %XX or %uXXXX, so a BOM, a replacement character or half of a
    // surrogate pair is visible in the expected text. It makes a new decoder for each call, so no
    // state is carried over.
    Show(*runtime_, R"js((Object.assign(globalThis, ext.textEncoding),
      globalThis.enc = (s) => [...new TextEncoder().encode(s)].join(),
      globalThis.dec = (bytes, label, options) =>
        escape(new TextDecoder(label, options).decode(new Uint8Array(bytes)))))js");
  }
  std::unique_ptr<Runtime> runtime_;
};

TEST_F(TextEncodingTest, EncoderWritesUtf8) {
  ExpectShows(*runtime_, {
      {"enc('a\\u00e9\\u20ac\\ud83d\\ude00')", "97,195,169,226,130,172,240,159,152,128"},
      {"enc('\\ud800') + '|' + enc('x\\udc00')", "239,191,189|120,239,191,189"},
      {"new TextEncoder().encode().length + ' ' + new TextEncoder().encoding", "0 utf-8"},
      {"new TextEncoder().encode(12).join()", "49,50"},
      {"(() => { const d = new Uint8Array(5); const r = new TextEncoder().encodeInto("
       "'a\\u00e9\\ud83d\\ude00', d); return r.read + ' ' + r.written + ' ' + d.join(); })()",
       "2 3 97,195,169,0,0"},
      {"(() => { const d = new Uint8Array(8); const r = new TextEncoder().encodeInto("
       "'a\\ud83d\\ude00', d.subarray(2)); return r.read + ' ' + r.written + ' ' + d.join(); })()",
       "3 5 0,0,97,240,159,152,128,0"},
      {"new TextEncoder().encodeInto('a', [])",
       "TypeError: Failed to execute 'encodeInto' on 'TextEncoder': Argument 2 is not of type "
       "'Uint8Array'."},
      {"ext.console.inspect(new TextEncoder())", "TextEncoder { encoding: \"utf-8\" }"},
  });
}

TEST_F(TextEncodingTest, DecoderHandlesBomInvalidInputAndLabels) {
  // Only the first of two BOMs is removed. The cut-off sequence e2 82 gives one replacement
  // character, not one for each byte. Labels are trimmed and matched without regard to case, so '
  // UTF8\n' is utf-8. Views decode just the bytes they cover: the DataView skips the zeros on both
  // sides, and 0x6968 is stored as 68 69 on a little-endian machine, giving "hi".
  ExpectShows(*runtime_, {
      {"dec([0xef, 0xbb, 0xbf, 0x61])", "a"},
      {"dec([0xef, 0xbb, 0xbf, 0x61], 'utf-8', { ignoreBOM: true })", "%uFEFFa"},
      {"dec([0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf])", "%uFEFF"},
      {"dec([0x61, 0xff, 0x62, 0xe2, 0x82])", "a%uFFFDb%uFFFD"},
      {"dec([0xf0, 0x9f, 0x98, 0x80])", "%uD83D%uDE00"},
      {"dec([0x61, 0xff], 'utf-8', { fatal: true })",
       "TypeError: The encoded data is not valid."},
      {"(() => { const d = new TextDecoder(' UTF8\\n', { fatal: 1 });"
       " return [d.encoding, d.fatal, d.ignoreBOM].join(); })()",
       "utf-8,true,false"},
      {"new TextDecoder('latin1')",
       "RangeError: The encoding label provided ('latin1') is invalid."},
      {"new TextDecoder().decode() + '|' + new TextDecoder().decode(undefined, { stream: true })",
       "|"},
      {"new TextDecoder().decode(new TextEncoder().encode('h\\u00e9').buffer)", "h\xc3\xa9"},
      {"new TextDecoder().decode(new DataView(new Uint8Array([0, 0x68, 0x69, 0]).buffer, 1, 2))",
       "hi"},
      {"new TextDecoder().decode(new Uint16Array([0x6968]))", "hi"},
      {"escape(new TextDecoder().decode(new Uint8Array(new SharedArrayBuffer(1))))", "%00"},
      {"new TextDecoder().decode('abc')",
       "TypeError: Failed to execute 'decode' on 'TextDecoder': Argument 1 is not of type "
       "'BufferSource'."},
      {"new TextDecoder().decode(new Uint8Array(1 << 20).fill(0x41)).length", "1048576"},
      {"ext.console.inspect(new TextDecoder())",
       "TextDecoder { encoding: \"utf-8\", fatal: false, ignoreBOM: false }"},
  });
}

TEST_F(TextEncodingTest, DecoderStreamsAcrossChunks) {
  ExpectShows(*runtime_, {
      // A sequence split between chunks waits for its end.
      {"(() => { const d = new TextDecoder(); const a = d.decode(new Uint8Array([0x61, 0xe2, 0x82]),"
       " { stream: true }); const b = d.decode(new Uint8Array([0xac, 0x62])); return a + '|' + b; })()",
       "a|\xe2\x82\xac" "b"},
      // The BOM may arrive a byte at a time; it is stripped once per stream.
      {"(() => { const d = new TextDecoder(); let s = '';"
       " for (const b of [0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf, 0x61])"
       " s += d.decode(new Uint8Array([b]), { stream: true }); s += d.decode();"
       " return escape(s); })()",
       "%uFEFFa"},
      // A decode without `stream` ends the stream: the next one strips a BOM again.
      {"(() => { const d = new TextDecoder(); const bom = new Uint8Array([0xef, 0xbb, 0xbf, 0x78]);"
       " return d.decode(bom) + d.decode(bom); })()",
       "xx"},
      // An unfinished sequence at the end of the stream is replaced.
      {"(() => { const d = new TextDecoder(); d.decode(new Uint8Array([0xf0, 0x9f]), { stream: true });"
       " return escape(d.decode()); })()",
       "%uFFFD"},
      // The decoder keeps its own copy of pending bytes while the caller reuses its buffer.
      {"(() => { const d = new TextDecoder(); const buf = new Uint8Array([0xc3]);"
       " const a = d.decode(buf, { stream: true }); buf[0] = 0xa9;"
       " return escape(a + d.decode(buf)); })()",
       "%E9"},
      // A fatal error ends the stream, and the decoder is usable afterwards.
      {"(() => { const d = new TextDecoder('utf-8', { fatal: true });"
       " d.decode(new Uint8Array([0xe2]), { stream: true });"
       " try { d.decode(new Uint8Array([0x41])); } catch { } return d.decode(new Uint8Array([0x42])); })()",
       "B"},
  });
}

TEST_F(TextEncodingTest, DecoderReadsUtf16) {
  // The bytes 3d d8 00 de are the units D83D and DE00, one surrogate pair. The label utf-16 means
  // little-endian. A low surrogate without its high half, and an odd byte at the end, are each
  // replaced, and a high surrogate followed by b loses only itself. The last case splits the input
  // inside the second unit, so the decoder has to keep three bytes until de arrives.
  ExpectShows(*runtime_, {
      {"dec([0xff, 0xfe, 0x61, 0x00, 0x3d, 0xd8, 0x00, 0xde], 'utf-16le')", "a%uD83D%uDE00"},
      {"dec([0xfe, 0xff, 0x00, 0x61], 'utf-16be')", "a"},
      {"dec([0x61, 0x00], 'utf-16')", "a"},
      {"dec([0x00, 0xdc, 0x62, 0x00, 0x63], 'utf-16le')", "%uFFFDb%uFFFD"},
      {"dec([0x3d, 0xd8, 0x62, 0x00], 'utf-16le')", "%uFFFDb"},
      {"dec([0x3d, 0xd8], 'utf-16le', { fatal: true })",
       "TypeError: The encoded data is not valid."},
      {"(() => { const d = new TextDecoder('utf-16le');"
       " const a = d.decode(new Uint8Array([0x3d, 0xd8, 0x00]), { stream: true });"
       " return escape(a + d.decode(new Uint8Array([0xde]))); })()",
       "%uD83D%uDE00"},
  });
}

}  // namespace
}  // namespace zrt::ext
