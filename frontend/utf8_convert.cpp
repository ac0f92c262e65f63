#include "frontend/utf8_convert.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "frontend/codec_api.h"

namespace trellic {

namespace {

// Decodes the whole text into code points with the locale's conversion.
// Returns false with the error code in `*error` when it cannot.
bool decode_multibyte(const char *text, std::vector<char32_t> *points, int *error) {
    size_t length = std::strlen(text);
    if (length == 0) {
        *error = EINVAL;
        return false;
    }
    std::mbstate_t state{};
    const char *p = text;
    while (length > 0) {
        wchar_t wide = 0;
        size_t used = std::mbrtowc(&wide, p, length, &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            *error = EILSEQ;
            return false;
        }
        if (used == 0) used = 1;  // an embedded zero cannot occur before the end
        const char32_t point = static_cast<char32_t>(wide);
        // Only Unicode scalar values can be written as UTF-8.
        if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            *error = EILSEQ;
            return false;
        }
        points->push_back(point);
        p += used;
        length -= used;
    }
    return true;
}

void append_utf8(std::string &out, char32_t u) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (u >> 18));
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

}  // namespace

int convert_to_utf8(const char *text, char **result) {
    std::vector<char32_t> points;
    int error = 0;
    if (!decode_multibyte(text, &points, &error)) {
        std::fprintf(stderr, "Unicode translation error %d\n", error);
        return -1;
    }
    std::string out;
    for (char32_t u : points) append_utf8(out, u);
    char *copy = static_cast<char *>(std::malloc(out.size() + 1));
    if (!copy) {
        std::fputs("Out of memory processing string to UTF8\n", stderr);
        return -1;
    }
    std::memcpy(copy, out.c_str(), out.size() + 1);
    *result = copy;
    return 0;
}

void add_tag(vorbis_comment *comments, const char *tag, const char *value) {
    char *converted = nullptr;
    if (convert_to_utf8(value, &converted) != 0) {
        std::fputs("Couldn't convert comment to UTF-8, cannot add\n", stderr);
        return;
    }
    if (tag)
        codec.vorbis_comment_add_tag(comments, tag, converted);
    else
        codec.vorbis_comment_add(comments, converted);
    std::free(converted);
}

}  // namespace trellic
