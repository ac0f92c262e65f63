// Where the lines about the file being processed go: standard error, or the
// buffer of the job that encodes the file when several files are encoded at
// once (the buffers are printed whole, in input order).
#ifndef TRELLIC_MESSAGES_H
#define TRELLIC_MESSAGES_H

#include <cstdio>

namespace trellic {

// The stream of the calling thread: standard error unless a message_scope
// says otherwise.
FILE *messages();

// Sends the calling thread's messages to `stream` while it lives.
class message_scope {
public:
    explicit message_scope(FILE *stream);
    ~message_scope();
    message_scope(const message_scope &) = delete;
    message_scope &operator=(const message_scope &) = delete;

private:
    FILE *previous_;
};

}  // namespace trellic

#endif
