/*
 * Gives each session a number that is unique and rising within the process, taken when the session
 * is built, and logs the session's creation and destruction under that number.
 */
#include <Calverin/RPC/MessageProtocol/AbstractMessageSession.h>

#include <Calverin/Logging/LogHelper.h>

namespace Calverin {
namespace RPC {
namespace MessageProtocol {

// The counter is shared by every session and starts at 0, so the first session is 0, the next 1,
// and so on.
std::uint64_t AbstractMessageSession::getId() {
  static std::uint64_t next = 0;
  return next++;
}

AbstractMessageSession::AbstractMessageSession(boost::asio::io_context& io, MessageHandler& handler)
    : mIo(io), mSocket(io), mHandler(handler), mId(getId()) {
  FV_LOG(INFO) << "Session " << mId << " created";
}

AbstractMessageSession::~AbstractMessageSession() { FV_LOG(INFO) << "Session " << mId << " destroyed"; }

}  // namespace MessageProtocol
}  // namespace RPC
}  // namespace Calverin
