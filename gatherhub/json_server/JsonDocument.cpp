#include "json_server/JsonDocument.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdint>

namespace Calverin {
namespace Json {

namespace {

// Hands every parse event to the document and stops the parse one level past the bound.
class DepthLimit {
 public:
  explicit DepthLimit(MessageDocument::Document& document) : mDocument(document) {}

  bool Null() { return mDocument.Null(); }
  bool Bool(bool b) { return mDocument.Bool(b); }
  bool Int(int i) { return mDocument.Int(i); }
  bool Uint(unsigned u) { return mDocument.Uint(u); }
  bool Int64(std::int64_t i) { return mDocument.Int64(i); }
  bool Uint64(std::uint64_t u) { return mDocument.Uint64(u); }
  bool Double(double d) { return mDocument.Double(d); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
    return mDocument.RawNumber(text, length, copy);
  }
  bool String(const char* text, rapidjson::SizeType length, bool copy) {
    return mDocument.String(text, length, copy);
  }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) { return mDocument.Key(text, length, copy); }
  bool StartObject() { return enter() && mDocument.StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    --mDepth;
    return mDocument.EndObject(members);
  }
  bool StartArray() { return enter() && mDocument.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --mDepth;
    return mDocument.EndArray(elements);
  }

 private:
  bool enter() { return ++mDepth <= kMaxJsonDepth; }

  MessageDocument::Document& mDocument;
  std::size_t mDepth = 0;
};

}  // namespace

// The stacks start at a quarter of their buffers, leaving them room to grow inside.
MessageDocument::MessageDocument()
    : mValues(mValueBuffer, sizeof mValueBuffer),
      mDocumentStack(mDocumentStackBuffer, sizeof mDocumentStackBuffer),
      mReaderStack(mReaderStackBuffer, sizeof mReaderStackBuffer),
      mDocument(&mValues, kStackBytes / 4, &mDocumentStack) {}

bool MessageDocument::parse(const std::string& text) {
  bool parsed = false;
  // The generator runs inside the document, which keeps the root only when it succeeds.
  auto generator = [this, &text, &parsed](Document& target) {
    DepthLimit limit(target);
    rapidjson::MemoryStream bytes(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(bytes);
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>> reader(
        &mReaderStack, kStackBytes / 4);
    parsed = !reader.Parse<rapidjson::kParseIterativeFlag>(input, limit).IsError();
    return parsed;
  };
  mDocument.SetNull();
  mDocument.Populate(generator);
  return parsed;
}

}  // namespace Json
}  // namespace Calverin
