// A minimal encoding context for the coding tests: a stream with built
// codebooks, a block with a packet writer and scratch memory, and a reader
// over what the block wrote.
#ifndef MELOD_TESTS_CODING_FIXTURE_H
#define MELOD_TESTS_CODING_FIXTURE_H

#include <cstdlib>
#include <deque>
#include <vector>

#include "codec/core/backend.h"
#include "codec/core/codebook.h"
#include "codec/core/codec_setup.h"
#include "melod/codec.h"
#include "melod/ogg.h"

namespace coding_test {

class CodecContext {
public:
    explicit CodecContext(int channels = 1, int block_size = 256) {
        info_.channels = channels;
        info_.rate = 44100;
        info_.setup = &setup_;
        dsp_.info = &info_;
        block_.dsp = &dsp_;
        block_.pcm_len = block_size;
        oggpack_writeinit(&block_.pack);
    }
    ~CodecContext() {
        for (auto &b : built_) melod::codebook_clear(&b);
        melod::block_scratch_reset(&block_);
        std::free(block_.scratch);
        oggpack_writeclear(&block_.pack);
    }
    CodecContext(const CodecContext &) = delete;
    CodecContext &operator=(const CodecContext &) = delete;

    // Adds a book of `entries` codewords of equal length `length` (a full or
    // partial code whose codeword of entry i is i, most significant bit
    // first). Returns its number.
    int add_flat_book(int entries, int length, int dim = 1) {
        lengths_.emplace_back(static_cast<size_t>(entries), length);
        melod::static_codebook t{};
        t.dim = dim;
        t.entries = entries;
        t.lengths = lengths_.back().data();
        templates_.push_back(t);
        return finish_book();
    }
    // Adds a lattice book from its template (values, thresholds owned by the
    // caller).
    int add_book(const melod::static_codebook &t) {
        templates_.push_back(t);
        return finish_book();
    }

    vorbis_info *info() { return &info_; }
    vorbis_dsp *dsp() { return &dsp_; }
    vorbis_block *block() { return &block_; }
    melod::codec_setup *setup() { return &setup_; }

    // Starts reading what the block has written so far.
    void start_reading() {
        bytes_.assign(oggpack_get_buffer(&block_.pack),
                      oggpack_get_buffer(&block_.pack) + oggpack_bytes(&block_.pack));
        if (bytes_.empty()) bytes_.push_back(0);
        oggpack_readinit(&reader_, bytes_.data(), static_cast<int32_t>(bytes_.size()));
    }
    int32_t read(int bits) { return oggpack_read(&reader_, bits); }
    int32_t bits_read() { return oggpack_bits(&reader_); }
    // Reads a codeword of a flat book of the given length.
    int read_flat(int length) {
        int code = 0;
        for (int i = 0; i < length; i++) code = code << 1 | oggpack_read(&reader_, 1);
        return code;
    }

private:
    int finish_book() {
        built_.resize(templates_.size());
        for (size_t i = 0; i < templates_.size(); i++) {
            melod::codebook_clear(&built_[i]);
            melod::codebook_init_encode(&built_[i], &templates_[i]);
            setup_.books[i] = &templates_[i];
        }
        setup_.codebooks = built_.data();
        setup_.book_count = static_cast<int32_t>(templates_.size());
        return static_cast<int>(templates_.size()) - 1;
    }

    vorbis_info info_{};
    melod::codec_setup setup_{};
    vorbis_dsp dsp_{};
    vorbis_block block_{};
    std::deque<std::vector<int32_t>> lengths_;
    std::deque<melod::static_codebook> templates_;
    std::vector<melod::codebook> built_;
    std::vector<unsigned char> bytes_;
    oggpack reader_{};
};

}  // namespace coding_test

#endif
