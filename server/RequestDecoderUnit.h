#pragma once

#include <string>
#include <string_view>

// Decodes the bytes of one request from UTF-8 into the program's text (also
// UTF-8). Sequences follow the PMS's decoder: a lead byte from 0x80 up starts
// three bytes when its bit 0x20 is set and two otherwise (overlong forms are
// accepted), except 0xF0..0xF4, which start four bytes. Surrogate pairs sent
// as two three-byte sequences become one character; a lone surrogate becomes
// U+FFFD. A broken or cut-off sequence makes the whole result empty.
std::string DecodeRequest(std::string_view bytes);
