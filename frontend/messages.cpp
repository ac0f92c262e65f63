/*
 * Keeps one stream pointer per thread; message_scope objects must nest, since each destructor puts
 * back what its constructor found.
 */
#include "frontend/messages.h"

namespace trellic {

namespace {

thread_local FILE *current_stream = nullptr;

}  // namespace

FILE *messages() { return current_stream ? current_stream : stderr; }

message_scope::message_scope(FILE *stream) : previous_(current_stream) { current_stream = stream; }

message_scope::~message_scope() { current_stream = previous_; }

}  // namespace trellic
