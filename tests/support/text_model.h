// Text-mode reading, one byte at a time: the model that every test of text
// mode compares the program with. The first Ctrl-Z ends the data; a CR
// directly followed by an LF is left out, so the pair comes out as that LF;
// every other byte, any other CR among them, comes out as it is.
#pragma once

#include <string>
#include <string_view>

inline std::string text_mode_model(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\x1a') break;
        if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        out += c;
    }
    return out;
}
