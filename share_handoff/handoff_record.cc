// The hand-off record pending-share.json: the one interface to the mail
// program, so it is written by hand, byte for byte, and replaced whole.
#include <algorithm>
#include <array>
#include <cstdint>

#include "program.h"
#include "text.h"

namespace pellidor {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The short escapes; other control characters take \u00XX and the rest passes.
char ShortEscape(char16_t c) {
  switch (c) {
    case u'\t': return 't';
    case u'\n': return 'n';
    case u'\r': return 'r';
    case u'"': return '"';
    case u'\\': return '\\';
    default: return 0;
  }
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Bytes that an ASCII unit takes inside a quoted string: 1, a short escape 2,
// a \u00XX escape 6.
constexpr std::array<uint8_t, 128> kAsciiSizes = [] {
  std::array<uint8_t, 128> sizes{};
  for (int c = 0; c < 128; ++c) sizes[c] = c < 0x20 ? 6 : 1;
  for (char16_t c : {u'\t', u'\n', u'\r', u'"', u'\\'}) sizes[c] = 2;
  return sizes;
}();

// The record is built whole in memory and a text may be of any size, so it is
// sized exactly first and then filled in one buffer: fresh memory is touched
// once and nothing is copied on the way.
class RecordSizer {
 public:
  void Ascii(std::string_view piece) { size_ += piece.size(); }
  void Number(int64_t value) { size_ += DecimalAscii(value).size(); }
  void Quoted(std::u16string_view text) {
    size_ += 2;
    for (size_t i = 0; i < text.size(); ++i) {
      char16_t c = text[i];
      if (c < 0x80) {
        size_ += kAsciiSizes[c];
      } else if (c < 0x800) {
        size_ += 2;
      } else if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
        size_ += 4;
        ++i;
      } else {
        size_ += 3;  // other BMP characters, and unpaired surrogates as U+FFFD
      }
    }
  }
  size_t size() const { return size_; }

 private:
  size_t size_ = 0;
};

class RecordFiller {
 public:
  explicit RecordFiller(char* out) : p_(out) {}
  void Ascii(std::string_view piece) { p_ = std::copy(piece.begin(), piece.end(), p_); }
  void Number(int64_t value) { Ascii(DecimalAscii(value)); }
  void Quoted(std::u16string_view text) {
    *p_++ = '"';
    for (size_t i = 0; i < text.size(); ++i) {
      char16_t c = text[i];
      if (c < 0x80) {
        if (kAsciiSizes[c] == 1) {
          *p_++ = static_cast<char>(c);
        } else if (char e = ShortEscape(c)) {
          *p_++ = '\\', *p_++ = e;
        } else {
          *p_++ = '\\', *p_++ = 'u', *p_++ = '0', *p_++ = '0', *p_++ = kHexDigits[c >> 4], *p_++ = kHexDigits[c & 0xF];
        }
        continue;
      }
      char32_t cp = c;
      if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
        cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[++i]) - 0xDC00);
      } else if (IsHigh(c) || IsLow(c)) {
        cp = 0xFFFD;
      }
      if (cp < 0x800) {
        *p_++ = static_cast<char>(0xC0 | (cp >> 6));
      } else if (cp < 0x10000) {
        *p_++ = static_cast<char>(0xE0 | (cp >> 12));
        *p_++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      } else {
        *p_++ = static_cast<char>(0xF0 | (cp >> 18));
        *p_++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *p_++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      }
      *p_++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    *p_++ = '"';
  }

 private:
  char* p_;
};

struct RecordFields {
  const std::u16string& title;
  const std::u16string& text;
  const std::u16string& url;
  const std::vector<StagedFile>& files;
  int64_t written_at;
};

template <class Sink>
void EmitRecord(Sink& sink, const RecordFields& record) {
  sink.Ascii("{\"title\":");
  sink.Quoted(record.title);
  sink.Ascii(",\"text\":");
  sink.Quoted(record.text);
  sink.Ascii(",\"url\":");
  sink.Quoted(record.url);
  sink.Ascii(",\"files\":[");
  for (size_t i = 0; i < record.files.size(); ++i) {
    const StagedFile& file = record.files[i];
    sink.Ascii(i == 0 ? "{\"name\":" : ",{\"name\":");
    sink.Quoted(file.name);
    sink.Ascii(",\"path\":");
    sink.Quoted(file.path);
    sink.Ascii(",\"size\":");
    sink.Number(file.size);
    sink.Ascii("}");
  }
  sink.Ascii("],\"writtenAt\":");
  sink.Number(record.written_at);
  sink.Ascii("}");
}

}  // namespace

std::u16string Program::Quote(std::u16string_view text) {
  std::u16string quoted;
  quoted.reserve(text.size() + 2);
  quoted += u'"';
  for (char16_t c : text) {
    if (char e = ShortEscape(c)) {
      quoted += u'\\';
      quoted += static_cast<char16_t>(e);
    } else if (c < 0x20) {
      quoted += u"\\u00";
      quoted += static_cast<char16_t>(kHexDigits[c >> 4]);
      quoted += static_cast<char16_t>(kHexDigits[c & 0xF]);
    } else {
      quoted += c;
    }
  }
  quoted += u'"';
  return quoted;
}

void Program::WritePendingShare(const std::u16string& title, const std::u16string& text,
                                const std::u16string& url, const std::vector<StagedFile>& files) {
  // The clock is read after the last entry, before any file is touched.
  RecordFields fields{title, text, url, files, UnixMillisFromTicks(Os().GetSystemTimeTicksSince1970())};
  RecordSizer sizer;
  EmitRecord(sizer, fields);
  std::string record(sizer.size(), '\0');
  RecordFiller filler(record.data());
  EmitRecord(filler, fields);

  std::u16string folder = QuillonDir();
  Os().CreateDirectories(folder);
  std::u16string target = PathJoin(folder, u"pending-share.json");
  Os().ReplaceFileWhole(target + u".tmp", target, record);
}

}  // namespace pellidor
