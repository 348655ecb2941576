/*
 * Collects timestamped markers in memory and, on Write, appends them to the caller's text and
 * stores the result as a numbered CSV file. PacingDumpRecord feeds the process-wide instance. The
 * mutex covers only the marker list, and the file is written after it is released, so recording
 * threads do not wait for the disk.
 */
#include "host/src/presentation/pacing_dump.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "host/src/presentation/presentation_messages.h"
#include "host/src/presentation/report_numbers.h"

namespace zantrel_host::presentation {

namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    size_t extra = 0;
    // The range for the first continuation byte; some lead bytes narrow it. After 0xE0 it starts
    // at 0xA0, so the overlong E0 80 80 fails, and after 0xED it ends at 0x9F, which shuts out
    // surrogates.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // `i` is below the size here, so the subtraction cannot wrap; a sequence cut off by the end of
    // the text is rejected before its bytes are read.
    if (extra > bytes.size() - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto byte = static_cast<unsigned char>(bytes[i + k]);
      if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return false;
    }
    i += extra + 1;
  }
  return true;
}

void WriteWholeFile(const std::string& path, const std::string& text) {
  // The deleter closes the file on return and is not called when the open failed.
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) return;
  (void)std::fwrite(text.data(), 1, text.size(), file.get());
}

}  // namespace

std::optional<std::string> PacingDumpDirFromEnv(const char* value) {
  // An empty value would put the files at the root of the file system; it means "off".
  if (value == nullptr || *value == '\0' || !IsUtf8(value)) return std::nullopt;
  return std::string(value);
}

PacingDump::PacingDump(std::optional<std::string> dir, zplatform::Clock* clock)
    : dir_(std::move(dir)), clock_(clock) {}

PacingDump& PacingDump::Process() {
  static PacingDump dump(PacingDumpDirFromEnv(std::getenv(kPacingDumpEnv)), nullptr);
  return dump;
}

int64_t PacingDump::Now() const { return clock_ ? clock_->Now() : zplatform::QpcNow(); }

void PacingDump::Record(char kind, uint64_t value) {
  if (!enabled()) return;
  // Stamped before taking the lock, so waiting for it does not shift the time; entries from
  // different threads can therefore lie slightly out of time order.
  const int64_t now = Now();
  std::lock_guard lock(mutex_);
  if (entries_.size() < kCapacity) entries_.push_back({value, kind, now});
}

void PacingDump::Write(std::string text, int64_t start) {
  {
    std::lock_guard lock(mutex_);
    // Must hold the longest possible row, because the returned length is used unchecked. A 'g'
    // marker of value 5 taken 1.5 ms after `start` becomes "g,5,,1.500".
    char row[96];
    for (const Entry& entry : entries_) {
      if (entry.qpc < start) continue;
      const int length = std::snprintf(row, sizeof row, "%c,%llu,,%.3f\n", entry.kind,
                                       static_cast<unsigned long long>(entry.value),
                                       MsFromTicks(entry.qpc - start));
      text.append(row, static_cast<size_t>(length));
    }
    entries_.clear();  // keeps the storage for the next dump's markers
  }
  // The first file gets number 0. A number is used up even when the write fails, so the sequence
  // can have gaps.
  const uint32_t n = files_written_.fetch_add(1, std::memory_order_relaxed);
  WriteWholeFile(*dir_ + "/" + msg::PacingDumpFileName(n), text);
}

void PacingDumpRecord(char kind, uint64_t value) { PacingDump::Process().Record(kind, value); }

}  // namespace zantrel_host::presentation
