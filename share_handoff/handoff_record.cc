// The hand-off record pending-share.json: the one interface to the mail
// program, so it is written by hand, byte for byte, and replaced whole.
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

// Bytes that unit i of the text takes in the quoted UTF-8 form; a surrogate
// pair counts 4 on its high half and 0 on its low half.
size_t EncodedSize(std::u16string_view text, size_t i) {
  char16_t c = text[i];
  if (c < 0x80) return ShortEscape(c) ? 2 : c < 0x20 ? 6 : 1;
  if (c < 0x800) return 2;
  if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) return 4;
  if (IsLow(c) && i > 0 && IsHigh(text[i - 1])) return 0;
  return 3;  // other BMP characters, and unpaired surrogates as U+FFFD
}

// Quotes the text straight into UTF-8, sized first and then filled, because a
// record can hold a text of any size and is built whole in memory.
void AppendQuotedUtf8(std::string& out, std::u16string_view text) {
  size_t size = 2;
  for (size_t i = 0; i < text.size(); ++i) size += EncodedSize(text, i);
  size_t start = out.size();
  out.resize(start + size);
  char* p = out.data() + start;
  *p++ = '"';
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\') {
      *p++ = static_cast<char>(c);
    } else if (c < 0x80) {
      *p++ = '\\';
      if (char e = ShortEscape(c)) {
        *p++ = e;
      } else {
        *p++ = 'u', *p++ = '0', *p++ = '0', *p++ = kHexDigits[c >> 4], *p++ = kHexDigits[c & 0xF];
      }
    } else {
      char32_t cp = c;
      if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
        cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[++i]) - 0xDC00);
      } else if (IsHigh(c) || IsLow(c)) {
        cp = 0xFFFD;
      }
      if (cp < 0x800) {
        *p++ = static_cast<char>(0xC0 | (cp >> 6));
      } else if (cp < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (cp >> 12));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      } else {
        *p++ = static_cast<char>(0xF0 | (cp >> 18));
        *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      }
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  *p = '"';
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
  std::string record = "{\"title\":";
  AppendQuotedUtf8(record, title);
  record += ",\"text\":";
  AppendQuotedUtf8(record, text);
  record += ",\"url\":";
  AppendQuotedUtf8(record, url);
  record += ",\"files\":[";
  for (size_t i = 0; i < files.size(); ++i) {
    if (i != 0) record += ',';
    record += "{\"name\":";
    AppendQuotedUtf8(record, files[i].name);
    record += ",\"path\":";
    AppendQuotedUtf8(record, files[i].path);
    record += ",\"size\":";
    record += DecimalAscii(files[i].size);
    record += '}';
  }
  record += "],\"writtenAt\":";
  record += DecimalAscii(UnixMillisFromTicks(Os().GetSystemTimeTicksSince1970()));
  record += '}';

  std::u16string folder = QuillonDir();
  Os().CreateDirectories(folder);
  std::u16string target = PathJoin(folder, u"pending-share.json");
  Os().ReplaceFileWhole(target + u".tmp", target, record);
}

}  // namespace pellidor
