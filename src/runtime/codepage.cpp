/*
 * Converts between UTF-16 and Windows-1252, plus a few other code pages chosen by number. Bytes
 * 0x80 to 0x9F map through a 32-entry table, and all other bytes map to the same number. Encoding
 * tries the same-number ranges first, then that table, then a sorted best-fit table searched by
 * binary search, and falls back to "?". Latin-1 and ASCII keep characters below their limit and
 * replace the rest with "?". UTF-8 goes to the text helpers, and any other page number uses
 * Windows-1252.
 */
#include "runtime/codepage.h"

#include <algorithm>
#include <array>

#include "runtime/text.h"

namespace rtl {

namespace {

// Characters of the bytes 0x80..0x9F; the undefined ones stand for themselves.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

// One entry of the best-fit table: a character the page lacks and the byte it falls back to.
struct BestFit {
  char16_t from;
  unsigned char to;
};

constexpr BestFit kBestFit[] = {
#include "runtime/codepage_bestfit.inc"
};

constexpr bool ByCharacter(const BestFit& a, const BestFit& b) { return a.from < b.from; }
// The table must stay sorted by character or the binary search in EncodeChar would miss entries;
// an unsorted table fails the build.
static_assert(std::is_sorted(std::begin(kBestFit), std::end(kBestFit), ByCharacter));

// The byte of a BMP character, or -1 when the code page has neither it nor a best fit for it.
int EncodeChar(char16_t c) {
  // ASCII and 0xA0 to 0xFF have the same numbers in both; the range 0x80 to 0x9F is left to the
  // table scan.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  // A linear scan of the 32 entries, done before the best-fit search.
  for (size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == c) return static_cast<int>(0x80 + i);
  auto it = std::lower_bound(std::begin(kBestFit), std::end(kBestFit), BestFit{c, 0}, ByCharacter);
  if (it != std::end(kBestFit) && it->from == c) return it->to;
  return -1;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string AnsiFromUnicode(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // A valid pair counts as one character and gives one "?": a, a pair, b encodes as a?b.
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      ++i;  // a character outside the BMP: none has a best fit
      out.push_back('?');
      continue;
    }
    // A lone surrogate, either half, also becomes "?".
    int b = IsHighSurrogate(c) || IsLowSurrogate(c) ? -1 : EncodeChar(c);
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

char16_t AnsiCharToUnicode(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHigh[byte - 0x80];
  return byte;
}

std::u16string UnicodeFromAnsi(std::string_view bytes) {
  std::u16string out;
  out.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = AnsiCharToUnicode(static_cast<unsigned char>(bytes[i]));
  return out;
}

namespace {

// One byte per character: c itself when below limit, otherwise "?".
std::string EncodeBelow(std::u16string_view text, char32_t limit) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // For a pair only the high half is tested; it is above both limits, so the pair gives one "?".
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ++i;
    out.push_back(c < limit ? static_cast<char>(c) : '?');
  }
  return out;
}

}  // namespace

std::string EncodeText(uint32_t codePage, std::u16string_view text) {
  switch (codePage) {
    case CP_LATIN1: return EncodeBelow(text, 0x100);
    case CP_ASCII: return EncodeBelow(text, 0x80);
    case CP_UTF8: return Utf16ToUtf8(text);
    default: return AnsiFromUnicode(text);
  }
}

std::u16string DecodeText(uint32_t codePage, std::string_view bytes) {
  switch (codePage) {
    case CP_LATIN1:
    case CP_ASCII: {
      const unsigned limit = codePage == CP_ASCII ? 0x80 : 0x100;
      // Starts as all "?", and only bytes below the limit are copied: 0xE9 gives U+00E9 in Latin-1
      // and "?" in ASCII.
      std::u16string out(bytes.size(), u'?');
      for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < limit) out[i] = b;
      }
      return out;
    }
    case CP_UTF8: return Utf8ToUtf16(bytes);
    default: return UnicodeFromAnsi(bytes);
  }
}

}  // namespace rtl
