// The system's 8-bit (ANSI) code page: Windows-1252, used on the line and in every text file;
// and conversions for a few other code pages chosen by number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

// UTF-16 to Windows-1252. A character the code page lacks becomes its best-fit letter (the first
// character of its canonical decomposition, when that one is representable), otherwise "?".
// The result has one byte per character (a surrogate pair is one character).
std::string AnsiFromUnicode(std::u16string_view text);

// Windows-1252 to UTF-16, one character per byte; the five undefined bytes 0x81, 0x8D, 0x8F,
// 0x90 and 0x9D decode to U+0081... so that every byte survives a round trip.
std::u16string UnicodeFromAnsi(std::string_view bytes);

// One byte of the code page as UTF-16.
char16_t AnsiCharToUnicode(unsigned char byte);

// --- Code pages by number ---------------------------------------------------------------------
// The pages below convert as described; any other number falls back to the system's page.

inline constexpr uint32_t CP_ACP = 0;         // the system's page: Windows-1252
inline constexpr uint32_t CP_1252 = 1252;     // Windows-1252, as above
inline constexpr uint32_t CP_LATIN1 = 28591;  // ISO-8859-1
inline constexpr uint32_t CP_ASCII = 20127;   // US-ASCII
inline constexpr uint32_t CP_UTF8 = 65001;

// UTF-16 to bytes of codePage:
// - 0, 1252 and every other page: as AnsiFromUnicode;
// - 28591: characters up to U+00FF as one byte each, every other character "?";
// - 20127: characters below U+0080 as one byte each, every other character "?";
// - 65001: UTF-8, a lone surrogate as U+FFFD.
// In the single-byte pages a surrogate pair is one character, so one "?".
std::string EncodeText(uint32_t codePage, std::u16string_view text);

// Bytes of codePage to UTF-16:
// - 0, 1252 and every other page: as UnicodeFromAnsi;
// - 28591: every byte as the character of the same number;
// - 20127: bytes below 0x80 as themselves, the others "?";
// - 65001: UTF-8, each byte of an invalid or cut-off sequence as U+FFFD.
std::u16string DecodeText(uint32_t codePage, std::string_view bytes);

}  // namespace rtl
