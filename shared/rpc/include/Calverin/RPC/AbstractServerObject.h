#pragma once

#include <Calverin/RPC/ServerObjectInterface.h>

namespace Calverin {
namespace RPC {

// Holds an object's server and identifier. The interface base is virtual so that
// classes reaching it through other bases too contain it once.
class AbstractServerObject : public virtual ServerObjectInterface {
 public:
  AbstractServerObject(Server& server, const RemoteId& id) : mServer(server), mRemoteId(id) {}

  const RemoteId& getRemoteId() const override { return mRemoteId; }
  const Server& getServer() const override { return mServer; }
  Server& getServer() override { return mServer; }

 private:
  Server& mServer;
  RemoteId mRemoteId;
};

}  // namespace RPC
}  // namespace Calverin
