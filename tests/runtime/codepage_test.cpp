// Windows-1252 both ways, its undefined bytes and the best-fit fallback; the code pages chosen by
// number and the fallback of the others to the system's page.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/codepage.h"
#include "runtime/text.h"

using namespace rtl;

TEST(CodePage, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::u16string text = UnicodeFromAnsi(all);
  ASSERT_EQ(text.size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(text[b], AnsiCharToUnicode(static_cast<unsigned char>(b))) << b;
  EXPECT_EQ(AnsiFromUnicode(text), all);
}

TEST(CodePage, DecodesTheUpperHalf) {
  struct Case {
    unsigned char byte;
    char16_t c;
  } cases[] = {{0x41, u'A'},     {0x80, u'€'},     {0x81, 0x0081},   {0x8A, u'Š'},
               {0x8D, 0x008D},   {0x8F, 0x008F},   {0x90, 0x0090},   {0x92, u'’'},
               {0x9D, 0x009D},   {0x9F, u'Ÿ'},     {0xA0, 0x00A0},   {0xE9, u'é'},
               {0xFF, u'ÿ'}};
  for (const auto& c : cases) EXPECT_EQ(AnsiCharToUnicode(c.byte), c.c) << int(c.byte);
}

TEST(CodePage, EncodesWithBestFit) {
  struct Case {
    std::u16string_view text;
    std::string_view bytes;
  } cases[] = {
      {u"€’“”…Œœ", "\x80\x92\x93\x94\x85\x8C\x9C"},  // representable, no fallback
      {u"ā", "a"},
      {u"ő", "o"},
      {u"ŵ", "w"},
      {u"Ǻ", "\xC5"},  // decomposes to Å, which the code page has
      {u"ấ", "\xE2"},  // to â, not on to a
      {u"ǖ", "\xFC"},
      {u"\u212B", "\xC5"},  // Angstrom sign, a one-character decomposition
      {u"\u0080", "?"},     // a C1 control that is no byte of the code page
      {u"中文", "??"},
      {u"한", "?"},         // Hangul: its decomposition starts with a jamo the code page lacks
      {u"\u2126", "?"},     // Ohm sign to Greek Omega, which the code page lacks too
      {u"\uFFFD", "?"},
      {u"a\U0001F600b", "a?b"},                       // a surrogate pair is one character
      {std::u16string_view(u"\xD83D", 1), "?"},       // lone high surrogate
      {std::u16string_view(u"\xDE00x", 2), "?x"},     // lone low surrogate
      {std::u16string_view(u"\xD83D\xD83D\xDE00", 3), "??"},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiFromUnicode(c.text), c.bytes) << Utf16ToUtf8(c.text);
}

TEST(CodePage, OneByteForEveryCharacterOfThePlane) {
  std::u16string plane;
  for (char32_t c = 0; c < 0x10000; ++c)
    if (c < 0xD800 || c > 0xDFFF) plane.push_back(static_cast<char16_t>(c));
  std::string bytes = AnsiFromUnicode(plane);
  ASSERT_EQ(bytes.size(), plane.size());
  // Whatever a character became, its byte encodes again to itself.
  EXPECT_EQ(AnsiFromUnicode(UnicodeFromAnsi(bytes)), bytes);
}

// --- Code pages by number ---------------------------------------------------------------------

TEST(CodePageByNumber, Encodes) {
  struct Case {
    uint32_t page;
    std::u16string_view text;
    std::string_view bytes;
  } cases[] = {
      {CP_ACP, u"A\u20AC\u00E9", "A\x80\xE9"},
      {CP_ACP, u"\u0101", "a"},  // the system's page keeps its best fit
      {CP_1252, u"A\u20AC\u00E9", "A\x80\xE9"},
      {CP_1252, u"\u0101\u4E2D", "a?"},
      {CP_LATIN1, u"A\u00E9\u00FF\u0080", "A\xE9\xFF\x80"},
      {CP_LATIN1, u"\u20AC\u0101\u0100", "???"},  // no best fit
      {CP_LATIN1, u"a\U0001F600b", "a?b"},          // one character, one byte
      {CP_LATIN1, std::u16string_view(u"\xDC00x", 2), "?x"},
      {CP_ASCII, u"Az~\x7F", "Az~\x7F"},
      {CP_ASCII, u"\u00E9\u0080\u20AC\u0101", "????"},
      {CP_ASCII, u"a\U0001F600b", "a?b"},
      {CP_UTF8, u"A\u00E9\u20AC\U0001F600", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {CP_UTF8, std::u16string_view(u"\xD800x", 2), "\xEF\xBF\xBDx"},  // lone surrogate
      // Other pages fall back to the system's page.
      {437, u"\u20AC\u0101", "\x80" "a"},
      {1251, u"\u0416\u00E9", "?\xE9"},
      {65000, u"\u00E9", "\xE9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeText(c.page, c.text), c.bytes) << c.page << " " << Utf16ToUtf8(c.text);
  }
}

TEST(CodePageByNumber, Decodes) {
  struct Case {
    uint32_t page;
    std::string_view bytes;
    std::u16string_view text;
  } cases[] = {
      {CP_ACP, "A\x80\xE9\x81", u"A\u20AC\u00E9\u0081"},
      {CP_1252, "A\x80\xE9\x81", u"A\u20AC\u00E9\u0081"},
      {CP_LATIN1, "A\x80\x9F\xE9\xFF", u"A\u0080\u009F\u00E9\u00FF"},
      {CP_ASCII, "Az\x7F", u"Az\x7F"},
      {CP_ASCII, "\x80\xE9\xFFq", u"???q"},
      {CP_UTF8, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"A\u00E9\u20AC\U0001F600"},
      {CP_UTF8, "\xFF" "a", u"\uFFFDa"},                        // never a lead byte
      {CP_UTF8, "a\xE2\x82", u"a\uFFFD\uFFFD"},               // cut off
      {CP_UTF8, "\xE2\x82x", u"\uFFFD\uFFFDx"},               // broken by an ASCII byte
      {CP_UTF8, "\xC0\xAF", u"\uFFFD\uFFFD"},                 // overlong
      {CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},     // an encoded surrogate
      {CP_UTF8, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {437, "\x80\xE9", u"\u20AC\u00E9"},
      {65000, "\x80", u"\u20AC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeText(c.page, c.bytes), c.text) << c.page << " " << Utf16ToUtf8(c.text);
  }
}

// Every byte a page maps to one character of its own comes back from that character (in UTF-8,
// the ASCII bytes).
TEST(CodePageByNumber, DefinedBytesSurviveARoundTrip) {
  struct Case {
    uint32_t page;
    int defined;  // bytes 0 .. defined-1
  } cases[] = {{CP_ACP, 256}, {CP_1252, 256}, {CP_LATIN1, 256}, {CP_ASCII, 128}, {CP_UTF8, 128}};
  for (const auto& c : cases) {
    std::string bytes;
    for (int b = 0; b < c.defined; ++b) bytes.push_back(static_cast<char>(b));
    const std::u16string text = DecodeText(c.page, bytes);
    EXPECT_EQ(text.size(), bytes.size()) << c.page;
    EXPECT_EQ(EncodeText(c.page, text), bytes) << c.page;
  }
}
