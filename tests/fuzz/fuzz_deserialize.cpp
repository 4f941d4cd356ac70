// Any bytes given to the decoder either decode into a tree that encodes and
// decodes again to the same bytes, or fail with the one refusal text.
#include <Calverin/RPC/Serialization.h>

#include <google/protobuf/stubs/logging.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

void Quiet(google::protobuf::LogLevel, const char*, int, const std::string&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool silenced = (google::protobuf::SetLogHandler(&Quiet), true);
  (void)silenced;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Calverin::RPC::RecursiveAttribute tree;
  try {
    Calverin::RPC::Deserialize(bytes, tree);
  } catch (const std::runtime_error& e) {
    if (std::strcmp(e.what(), "Failed to deserialize message.") != 0) std::abort();
    return 0;
  }
  const std::string encoded = Calverin::RPC::Serialize(tree);
  // The canonical encoding is a fixed point.
  if (Calverin::RPC::Serialize(Calverin::RPC::Deserialize(encoded)) != encoded) std::abort();
  return 0;
}
