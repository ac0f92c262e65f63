/*
 * Manages the memory behind the option record. Arrays grow on demand and own copies of the strings
 * appended to them, so callers keep their own text. A record must be initialised before anything
 * is appended or cleared, because growing and freeing rely on its pointers and counts.
 */
#include "frontend/program_options.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "frontend/owned_text.h"

namespace trellic {

// Its address also serves as a mark: name_remove pointing here means there is nothing to free.
const char default_name_remove[] = "/\\:<>|";

namespace {

// Grows an array of `size`-byte elements so that one more fits.
void *grow(void *items, int32_t *capacity, int32_t count, size_t size) {
    if (count < *capacity) return items;
    // Capacity goes 0, 8, 16, 32 and so on, so appending seldom reallocates.
    int32_t next = *capacity ? *capacity * 2 : 8;
    void *grown = std::realloc(items, static_cast<size_t>(next) * size);
    if (!grown) std::abort();
    *capacity = next;
    return grown;
}

void string_list_clear(string_list *list) {
    for (int32_t i = 0; i < list->count; ++i) std::free(list->items[i]);
    std::free(list->items);
    *list = {};
}

}  // namespace

void string_list_append(string_list *list, const char *text) {
    list->items = static_cast<char **>(grow(list->items, &list->capacity, list->count, sizeof(char *)));
    list->items[list->count++] = copy_text(text);
}

void advanced_option_append(program_options *opt, const char *key, int key_length,
                            const char *value) {
    opt->advanced_options = static_cast<advanced_option *>(
        grow(opt->advanced_options, &opt->advanced_option_capacity, opt->advanced_option_count,
             sizeof(advanced_option)));
    advanced_option &pair = opt->advanced_options[opt->advanced_option_count++];
    pair.key = copy_text(key, static_cast<size_t>(key_length));
    pair.value = copy_text(value);
}

// Overwrites pointers without freeing them, so a record that already owns strings must go through
// program_options_clear instead.
void program_options_init(program_options *opt) {
    *opt = {};
    opt->copy_comments = 1;
    opt->raw_bits = 16;
    opt->raw_rate = 44100;
    opt->raw_channels = 2;
    opt->name_remove = default_name_remove;
    opt->min_bitrate = -1;
    opt->nominal_bitrate = -1;
    opt->max_bitrate = -1;
    // The same as -q 3, as the field holds a tenth of that value.
    opt->quality = 0.3f;
    opt->quality_set = -1;
    opt->jobs = 1;
}

void program_options_clear(program_options *opt) {
    for (string_list *list : {&opt->titles, &opt->artists, &opt->albums, &opt->comment_args,
                              &opt->tracknums, &opt->dates, &opt->genres})
        string_list_clear(list);
    for (int32_t i = 0; i < opt->advanced_option_count; ++i) {
        std::free(opt->advanced_options[i].key);
        std::free(opt->advanced_options[i].value);
    }
    std::free(opt->advanced_options);
    std::free(opt->name_format);
    // Only a copy set in place of the default came from the heap; freeing the constant array would
    // be undefined.
    if (opt->name_remove != default_name_remove) std::free(const_cast<char *>(opt->name_remove));
    std::free(opt->name_replace);
    std::free(opt->output_name);
    // Leaves no stale pointers behind, so clearing twice is harmless and the record can be filled
    // again.
    program_options_init(opt);
}

}  // namespace trellic
