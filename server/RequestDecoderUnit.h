#pragma once

#include <string>
#include <string_view>

// Decodes the bytes of one request from UTF-8 into the program's text (also
// UTF-8). Only the shortest form of each character passes: an overlong form,
// a continuation byte where a lead is due, a lead byte 0xC0, 0xC1 or
// 0xF5..0xFF, a value beyond U+10FFFF, a broken or a cut-off sequence makes
// the whole result empty, so no check on the raw bytes can be bypassed.
// Surrogate pairs sent as two three-byte sequences become one character; a
// lone surrogate becomes U+FFFD.
std::string DecodeRequest(std::string_view bytes);
