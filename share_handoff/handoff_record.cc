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

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool StartsPair(std::u16string_view text, size_t i) {
  return IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1]);
}

// The escape of each ASCII unit: 0 for none, a letter for a short escape, 'u'
// for \u00XX. Only tab, line feed and carriage return among the controls
// have short escapes.
constexpr std::array<char, 128> kEscapes = [] {
  std::array<char, 128> escapes{};
  for (int c = 0; c < 0x20; ++c) escapes[c] = 'u';
  escapes['\t'] = 't';
  escapes['\n'] = 'n';
  escapes['\r'] = 'r';
  escapes['"'] = '"';
  escapes['\\'] = '\\';
  return escapes;
}();

// The one place that decides how a text is quoted. `Out` takes ASCII bytes
// and the non-ASCII units (a surrogate pair as one call), so the same rules
// give Quote's UTF-16, the record's size and the record's UTF-8 bytes.
template <class Out>
void QuoteInto(Out& out, std::u16string_view text) {
  out.Ascii('"');
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0x80) {
      if (StartsPair(text, i)) {
        out.Pair(c, text[i + 1]);
        ++i;
      } else {
        out.NonAscii(c);
      }
      continue;
    }
    char escape = kEscapes[c];
    if (escape == 0) {
      out.Ascii(static_cast<char>(c));
    } else if (escape != 'u') {
      out.Ascii('\\');
      out.Ascii(escape);
    } else {
      for (char e : {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]}) out.Ascii(e);
    }
  }
  out.Ascii('"');
}

// Quote's own output: the units unchanged, unpaired surrogates included.
struct Utf16Out {
  std::u16string& text;
  void Ascii(char c) { text += static_cast<char16_t>(c); }
  void NonAscii(char16_t c) { text += c; }
  void Pair(char16_t high, char16_t low) {
    text += high;
    text += low;
  }
};

// The record is built whole in memory and a text may be of any size, so it is
// sized exactly first and then filled in one buffer: fresh memory is touched
// once and nothing is copied on the way.
struct Utf8Sizer {
  size_t size = 0;
  void Ascii(char) { ++size; }
  void Ascii(std::string_view piece) { size += piece.size(); }
  void NonAscii(char16_t c) { size += c < 0x800 ? 2 : 3; }  // an unpaired surrogate becomes U+FFFD
  void Pair(char16_t, char16_t) { size += 4; }
};

struct Utf8Filler {
  char* p;
  void Ascii(char c) { *p++ = c; }
  void Ascii(std::string_view piece) { p = std::copy(piece.begin(), piece.end(), p); }
  void NonAscii(char16_t c) {
    char32_t cp = IsHigh(c) || IsLow(c) ? 0xFFFD : c;
    if (cp < 0x800) {
      *p++ = static_cast<char>(0xC0 | (cp >> 6));
    } else {
      *p++ = static_cast<char>(0xE0 | (cp >> 12));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  void Pair(char16_t high, char16_t low) {
    char32_t cp = 0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
    *p++ = static_cast<char>(0xF0 | (cp >> 18));
    *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
};

struct RecordFields {
  const std::u16string& title;
  const std::u16string& text;
  const std::u16string& url;
  const std::vector<StagedFile>& files;
  int64_t written_at;
};

template <class Out>
void EmitRecord(Out& out, const RecordFields& record) {
  out.Ascii("{\"title\":");
  QuoteInto(out, record.title);
  out.Ascii(",\"text\":");
  QuoteInto(out, record.text);
  out.Ascii(",\"url\":");
  QuoteInto(out, record.url);
  out.Ascii(",\"files\":[");
  for (size_t i = 0; i < record.files.size(); ++i) {
    const StagedFile& file = record.files[i];
    out.Ascii(i == 0 ? "{\"name\":" : ",{\"name\":");
    QuoteInto(out, file.name);
    out.Ascii(",\"path\":");
    QuoteInto(out, file.path);
    out.Ascii(",\"size\":");
    out.Ascii(DecimalAscii(file.size));
    out.Ascii("}");
  }
  out.Ascii("],\"writtenAt\":");
  out.Ascii(DecimalAscii(record.written_at));
  out.Ascii("}");
}

}  // namespace

std::u16string Program::Quote(std::u16string_view text) {
  std::u16string quoted;
  quoted.reserve(text.size() + 2);
  Utf16Out out{quoted};
  QuoteInto(out, text);
  return quoted;
}

void Program::WritePendingShare(const std::u16string& title, const std::u16string& text,
                                const std::u16string& url, const std::vector<StagedFile>& files) {
  // The time of the record is taken before its bytes exist, so nothing about
  // building a large record can move it past a file operation.
  RecordFields fields{title, text, url, files, UnixMillisFromTicks(Os().GetSystemTimeTicksSince1970())};
  Utf8Sizer sizer;
  EmitRecord(sizer, fields);
  std::string record(sizer.size, '\0');
  Utf8Filler filler{record.data()};
  EmitRecord(filler, fields);

  std::u16string folder = QuillonDir();
  Os().CreateDirectories(folder);
  std::u16string target = PathJoin(folder, u"pending-share.json");
  Os().ReplaceFileWhole(target + u".tmp", target, record);
}

}  // namespace pellidor
