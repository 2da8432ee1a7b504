// The hand-off record pending-share.json: the one interface to the mail
// program, so it is written by hand, byte for byte, and replaced whole.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "program.h"
#include "text.h"

namespace pellidor {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The longest decimal a signed 64-bit number can take: "-9223372036854775808".
constexpr size_t kLongestDecimal = 20;

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool StartsPair(std::u16string_view text, size_t i) {
  return IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1]);
}

// A unit that stands in the record as it is, one byte: printable ASCII other
// than the quotation mark and the backslash. A large text is mostly such
// units, so they are found and copied eight at a time rather than each
// through the branches of the escapes.
bool IsPlain(char16_t c) { return c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\'; }

#if defined(__SSE2__)
// Two bits set for each of the eight units that is plain.
unsigned PlainMask(__m128i units) {
  // 0x20 to 0x7F is 0 to 0x5F after taking 0x20 away (lower units wrap
  // round to large ones), and those saturate to 0 when 0x5F is taken away.
  __m128i offset = _mm_sub_epi16(units, _mm_set1_epi16(0x20));
  __m128i in_range = _mm_cmpeq_epi16(_mm_subs_epu16(offset, _mm_set1_epi16(0x5F)), _mm_setzero_si128());
  __m128i escaped = _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(u'"')),
                                 _mm_cmpeq_epi16(units, _mm_set1_epi16(u'\\')));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(escaped, in_range)));
}
#endif

// How many of the first `n` units are plain.
size_t PlainPrefix(const char16_t* units, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= n; i += 8) {
    unsigned mask = PlainMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i)));
    if (mask != 0xFFFF) return i + std::countr_one(mask) / 2;
  }
#endif
  while (i < n && IsPlain(units[i])) ++i;
  return i;
}

// Writes the leading plain units of the first `n` as their bytes and returns
// how many there were. A block of eight is written whole before it is looked
// at; its bytes stay within what the `n` units take (a byte each at least),
// and those past the plain ones are written over by what follows.
size_t NarrowPlainPrefix(const char16_t* units, size_t n, char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= n; i += 8) {
    __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(eight, eight));
    unsigned mask = PlainMask(eight);
    if (mask != 0xFFFF) return i + std::countr_one(mask) / 2;
  }
#endif
  for (; i < n && IsPlain(units[i]); ++i) out[i] = static_cast<char>(units[i]);
  return i;
}

#if defined(__SSE2__)
// What eight units take in the record beyond a byte each, lane by lane, as
// QuoteInto and Utf8Filler write them; `next` holds the eight units after
// the first. A high surrogate followed by a low one takes nothing more, its
// low one two more: the pair's four bytes. Every other surrogate becomes
// U+FFFD, two more, as any unit from U+0800 on.
__m128i ExtraBytes(__m128i units, __m128i next) {
  auto lanes_where = [](__m128i values, int16_t mask, int16_t equal) {
    return _mm_cmpeq_epi16(_mm_and_si128(values, _mm_set1_epi16(mask)), _mm_set1_epi16(equal));
  };
  auto equal_to = [&](int16_t unit) { return _mm_cmpeq_epi16(units, _mm_set1_epi16(unit)); };
  // A comparison gives -1 in a lane where it holds, so subtracting it adds 1.
  __m128i control = lanes_where(units, static_cast<int16_t>(0xFFE0), 0);
  __m128i short_escape = _mm_or_si128(_mm_or_si128(equal_to(u'\t'), equal_to(u'\n')), equal_to(u'\r'));
  __m128i quote_or_backslash = _mm_or_si128(equal_to(u'"'), equal_to(u'\\'));
  __m128i below_80 = lanes_where(units, static_cast<int16_t>(0xFF80), 0);
  __m128i below_800 = lanes_where(units, static_cast<int16_t>(0xF800), 0);
  __m128i starts_pair = _mm_and_si128(lanes_where(units, static_cast<int16_t>(0xFC00), static_cast<int16_t>(0xD800)),
                                      lanes_where(next, static_cast<int16_t>(0xFC00), static_cast<int16_t>(0xDC00)));
  __m128i extra = _mm_add_epi16(_mm_set1_epi16(2), _mm_add_epi16(below_80, below_800));  // 0, 1 or 2
  extra = _mm_add_epi16(extra, _mm_and_si128(control, _mm_set1_epi16(5)));            // \u00XX: 5
  extra = _mm_sub_epi16(extra, _mm_and_si128(short_escape, _mm_set1_epi16(4)));       // \t \n \r: 1
  extra = _mm_sub_epi16(extra, quote_or_backslash);                                   // \" \\: 1
  return _mm_sub_epi16(extra, _mm_and_si128(starts_pair, _mm_set1_epi16(2)));
}

int64_t SumOfLanes(__m128i lanes) {
  alignas(16) int32_t sums[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), _mm_madd_epi16(lanes, _mm_set1_epi16(1)));
  return int64_t{sums[0]} + sums[1] + sums[2] + sums[3];
}
#endif

// Adds to `size` the bytes that the leading whole blocks of eight of the first
// `n` units take in the record, without a branch per unit, and returns how
// many units they hold. A block is taken only when the unit after it can be
// looked at too (whether a pair goes on there); the rest is left to QuoteInto.
size_t WholeBlocksSized(const char16_t* units, size_t n, size_t& size) {
  size_t i = 0;
#if defined(__SSE2__)
  // A lane gains at most 5 per block; 4096 blocks stay far below its limit.
  constexpr size_t kBlocksPerSum = 4096;
  while (i + 9 <= n) {
    __m128i extra = _mm_setzero_si128();
    for (size_t blocks = 0; blocks < kBlocksPerSum && i + 9 <= n; ++blocks, i += 8) {
      __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
      // Plain blocks, the common case, take a byte a unit: telling them apart
      // costs less than counting them.
      if (PlainMask(eight) == 0xFFFF) continue;
      __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 1));
      extra = _mm_add_epi16(extra, ExtraBytes(eight, next));
    }
    size += static_cast<size_t>(SumOfLanes(extra));
  }
  size += i;
#endif
  return i;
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
// give Quote's UTF-16, the record's size and the record's UTF-8 bytes; first,
// and after every unit that is not plain, it may take in bulk as many of the
// units left as it can (TakeRun, which says how many).
template <class Out>
void QuoteInto(Out& out, std::u16string_view text) {
  out.Ascii('"');
  for (size_t i = 0; i < text.size(); ++i) {
    i += out.TakeRun(text.data() + i, text.size() - i);
    if (i == text.size()) break;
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
    // Not plain and ASCII: a control character, a quotation mark or a backslash.
    char escape = kEscapes[c];
    if (escape != 'u') {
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
  size_t TakeRun(const char16_t* units, size_t n) {
    size_t plain = PlainPrefix(units, n);
    text.append(units, plain);
    return plain;
  }
  void Ascii(char c) { text += static_cast<char16_t>(c); }
  void NonAscii(char16_t c) { text += c; }
  void Pair(char16_t high, char16_t low) {
    text += high;
    text += low;
  }
};

// The record is built whole in memory and a text may be of any size, so it is
// sized first and then filled in one buffer that nothing clears beforehand:
// fresh memory is touched once and nothing is copied on the way.
struct Utf8Sizer {
  size_t size = 0;
  size_t TakeRun(const char16_t* units, size_t n) {
    size_t whole_blocks = WholeBlocksSized(units, n, size);
    size_t plain = PlainPrefix(units + whole_blocks, n - whole_blocks);
    size += plain;
    return whole_blocks + plain;
  }
  void Ascii(char) { ++size; }
  void Ascii(std::string_view piece) { size += piece.size(); }
  void NonAscii(char16_t c) { size += c < 0x800 ? 2 : 3; }  // an unpaired surrogate becomes U+FFFD
  void Pair(char16_t, char16_t) { size += 4; }
};

struct Utf8Filler {
  char* p;
  size_t TakeRun(const char16_t* units, size_t n) {
    size_t plain = NarrowPlainPrefix(units, n, p);
    p += plain;
    return plain;
  }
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
};

// The whole record but for the value of writtenAt, its last member, and the
// closing brace.
template <class Out>
void EmitUpToWrittenAt(Out& out, const RecordFields& record) {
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
  const RecordFields fields{title, text, url, files};
  Utf8Sizer sizer;
  EmitUpToWrittenAt(sizer, fields);
  // The time is the moment the record was built: the clock is read once the
  // last entry is in the buffer, which holds room for the longest number; the
  // record ends where the digits and the brace end.
  const size_t room = sizer.size + kLongestDecimal + 1;
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(room);
  Utf8Filler filler{buffer.get()};
  EmitUpToWrittenAt(filler, fields);
  filler.Ascii(DecimalAscii(UnixMillisFromTicks(Os().GetSystemTimeTicksSince1970())));
  filler.Ascii('}');
  const std::string_view record(buffer.get(), static_cast<size_t>(filler.p - buffer.get()));

  std::u16string folder = QuillonDir();
  Os().CreateDirectories(folder);
  std::u16string target = PathJoin(folder, u"pending-share.json");
  Os().ReplaceFileWhole(target + u".tmp", target, record);
}

}  // namespace pellidor
