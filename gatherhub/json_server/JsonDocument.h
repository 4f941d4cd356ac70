#pragma once

// Parsing of a device's JSON text without recursion and with a bounded nesting depth, so
// that no message can exhaust the "Heartbeats" thread's stack or memory by its nesting.

#include <rapidjson/document.h>

#include <cstddef>
#include <string>

namespace Calverin {
namespace Json {

// The deepest nesting of arrays and objects taken. The deepest message a device sends
// (a "resultlist" down to a snapshot's "latency") nests 8 levels.
constexpr std::size_t kMaxJsonDepth = 128;

// A parsed device message. Its values and the parse's stacks start in buffers of its own,
// which a heartbeat or a follow-up fits, so that parsing one takes nothing from the heap
// (the daemon parses a few such messages per contact); a larger message takes the rest
// from the heap. Big: made on the stack for one message, never copied.
class MessageDocument {
 public:
  using Document =
      rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>, rapidjson::MemoryPoolAllocator<>>;

  MessageDocument();
  MessageDocument(const MessageDocument&) = delete;
  MessageDocument& operator=(const MessageDocument&) = delete;

  // Parses the whole text (white space around the root value allowed). False for a syntax
  // error, anything after the root value, or nesting deeper than kMaxJsonDepth; the root is
  // then null.
  bool parse(const std::string& text);
  Document& root() { return mDocument; }

 private:
  static constexpr std::size_t kValueBytes = 4096;
  static constexpr std::size_t kStackBytes = 2048;

  alignas(std::max_align_t) char mValueBuffer[kValueBytes];
  alignas(std::max_align_t) char mDocumentStackBuffer[kStackBytes];
  alignas(std::max_align_t) char mReaderStackBuffer[kStackBytes];
  rapidjson::MemoryPoolAllocator<> mValues;
  rapidjson::MemoryPoolAllocator<> mDocumentStack;
  rapidjson::MemoryPoolAllocator<> mReaderStack;
  Document mDocument;
};

}  // namespace Json
}  // namespace Calverin
