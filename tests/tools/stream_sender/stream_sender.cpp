// Runs one stream through the DPDK transmit engine, for tests with real peers and for
// benchmarks: the DPDK interfaces named come up from the configuration in KQCONFPATH
// (flowvane_cfg.xml for the EAL arguments, port_cfg.xml for the interfaces), a stream of
// --frames frames leaves on the traffic interface --interface, and a trigger on
// --receive counts what comes back. The result is one JSON object on standard output;
// log lines go to standard error.
//   stream_sender --interface=<traffic interface> [--frames=N] [--size=S | --frame=<hex>]
//                 [--interval-ns=NS] [--tags] [--checksums] [--modifier=OFF:LEN:MIN:MAX:STEP]
//                 [--receive=<traffic interface>] [--listen-ms=MS] [--filter=<text>]
//                 [--also-count=<traffic interface>,...] [--tx-core=C] [--rx-core=C] [--timeout-ms=MS]
// --also-count puts a trigger with the same filter on each further traffic interface named
// and reports its frame count under "counts". --frames=0 with --receive only listens: it prints "ready" once the trigger counts and
// stops when its standard input ends or --listen-ms have passed.
#include <Calverin/DPDKEnvironment.h>
#include <Calverin/Engine/FieldModifier.h>
#include <Calverin/Engine/Filter.h>
#include <Calverin/Engine/FlowvaneInterfaceImpl.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Engine/PhysicalInterfaceImpl_DPDK.h>
#include <Calverin/PortConfigFile.h>
#include <Calverin/PortLocalCPUConfig.h>
#include <Calverin/Engine/RxQueue.h>
#include <Calverin/Engine/RxSnapshot.h>
#include <Calverin/Engine/Stream.h>
#include <Calverin/Engine/StreamPacket.h>
#include <Calverin/Engine/Trigger.h>
#include <Calverin/Engine/TxBigLock.h>
#include <Calverin/Engine/TxContext.h>
#include <Calverin/Engine/TxLock.h>

#include <rapidjson/ostreamwrapper.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <algorithm>
#include <map>
#include <poll.h>
#include <unistd.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Calverin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned kTimeTagPosition = 8;       // where a trigger finds them by default
constexpr unsigned kSequenceTagPosition = 16;  // (counted back from the frame end)

struct Options {
  std::map<std::string, std::string> values;
  bool has(const std::string& key) const { return values.count(key) != 0; }
  std::string text(const std::string& key, const std::string& otherwise = "") const {
    auto it = values.find(key);
    return it == values.end() ? otherwise : it->second;
  }
  int64_t number(const std::string& key, int64_t otherwise) const {
    return has(key) ? std::stoll(text(key)) : otherwise;
  }
};

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) throw std::invalid_argument("unexpected argument " + arg);
    const auto equals = arg.find('=');
    options.values[arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2)] =
        equals == std::string::npos ? "" : arg.substr(equals + 1);
  }
  return options;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  if (hex.size() % 2) throw std::invalid_argument("odd number of hex digits");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A broadcast UDP/IPv4 frame of `size` bytes from `source` (198.18.0.2:5000 to
// 198.18.0.1:5001); the checksums are left to the engine.
std::vector<uint8_t> UdpFrame(size_t size, const MACAddress& source) {
  if (size < 42) throw std::invalid_argument("a UDP frame needs at least 42 bytes");
  std::vector<uint8_t> f(size, 0);
  for (int i = 0; i < 6; ++i) f[i] = 0xFF;
  std::copy(source.data(), source.data() + 6, f.begin() + 6);
  f[12] = 0x08;
  const size_t ip = size - 14, udp = size - 34;
  const uint8_t header[] = {0x45, 0, uint8_t(ip >> 8), uint8_t(ip), 0, 1, 0x40, 0, 64, 17, 0, 0,
                            198, 18, 0, 2, 198, 18, 0, 1, 0x13, 0x88, 0x13, 0x89, uint8_t(udp >> 8), uint8_t(udp)};
  std::copy(std::begin(header), std::end(header), f.begin() + 14);
  for (size_t i = 42; i < size; ++i) f[i] = static_cast<uint8_t>(i);
  return f;
}

FieldModifier ParseModifier(const std::string& text) {
  std::vector<int64_t> parts;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t colon = text.find(':', at);
    parts.push_back(std::stoll(text.substr(at, colon - at)));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  if (parts.size() != 5) throw std::invalid_argument("a modifier is OFFSET:LENGTH:MIN:MAX:STEP");
  FieldModifier m;
  m.mOffset = static_cast<uint32_t>(parts[0]);
  m.mLength = static_cast<uint32_t>(parts[1]);
  m.mMinimum = m.mCurrent = parts[2];
  m.mMaximum = parts[3];
  m.mStep = parts[4];
  return m;
}

// "net_af_packet0-2" is traffic interface 2 of the trunk net_af_packet0; a non-trunk
// interface has the physical interface's own name.
const InterfaceDescriptor& DescriptorOf(const std::vector<InterfaceDescriptor>& all, const std::string& name) {
  for (const InterfaceDescriptor& d : all) {
    if (name == d.name || (d.type == Trunk && name.rfind(d.name + "-", 0) == 0)) return d;
  }
  throw std::invalid_argument("no interface of port_cfg.xml is called " + name);
}

// True once standard input has ended (or failed); consumes what arrives meanwhile.
bool InputEnded() {
  pollfd fd{0, POLLIN, 0};
  if (poll(&fd, 1, 0) <= 0) return false;
  char buffer[256];
  return read(0, buffer, sizeof buffer) <= 0;
}

struct Inactive : Stream::Listener {
  void onStreamActive(TxLock&) override {}
  void onStreamInactive(TxLock&) override {}
};

// The DPDK interfaces that the named traffic interfaces live on, with all their traffic
// interfaces, started; torn down in the order the engine needs.
struct Interfaces {
  Interfaces(const std::vector<std::string>& names, int txCore, int rxCore) {
    const std::vector<InterfaceDescriptor> all = GetInterfaceDescriptors();
    for (const std::string& name : names) {
      const InterfaceDescriptor& d = DescriptorOf(all, name);
      if (engines.count(d.name)) continue;
      PortLocalCPUConfig cores;
      cores.name = d.name;
      cores.txcores = {txCore};
      cores.rxcores = {rxCore};
      auto engine = std::make_unique<PhysicalInterfaceImpl_DPDK>(cores, d);
      engine->start(std::chrono::system_clock::now());
      for (const InterfaceConfig& c : d.configs) traffic.push_back(FlowvaneInterfaceImpl::Create(*engine, c));
      engines[d.name] = std::move(engine);
    }
  }
  ~Interfaces() {
    traffic.clear();
    for (auto& entry : engines) entry.second->finalize();
  }
  // Rejected frames (those of no traffic interface) so far, from the latest statistics
  // the receive threads handed over; they only grow.
  uint64_t rejected() {
    for (auto& entry : engines) {
      for (size_t q = 0; q < entry.second->getRxQueueCount(); ++q) {
        RxSnapshot s;
        while (entry.second->getRxQueue(static_cast<uint32_t>(q)).getSnapshotRing().pop(s)) {
          rejectedByQueue[entry.first + "/" + std::to_string(q)] = s.mRejectedFrames;
        }
      }
    }
    uint64_t sum = 0;
    for (auto& entry : rejectedByQueue) sum += entry.second;
    return sum;
  }
  std::map<std::string, std::unique_ptr<PhysicalInterfaceImpl_DPDK>> engines;
  std::vector<std::unique_ptr<FlowvaneInterfaceImpl>> traffic;
  std::map<std::string, uint64_t> rejectedByQueue;
};

// A stream with its one frame, on a transmit context while attached; stopped and taken
// off again however the run ends.
struct StreamRun {
  ~StreamRun() {
    if (!engine) return;
    stop();
    TxBigLock big(*engine, context->getQueueId());
    context->removeStream(big, stream);
    stream.removePacket(big, packet);
  }
  void attach(PhysicalInterfaceImpl& e, TxContext& c) {
    TxBigLock big(e, c.getQueueId());
    stream.addPacket(big, packet);
    c.addStream(big, stream);
    engine = &e;
    context = &c;
  }
  void start() {
    TxLock lock(*engine, context->getQueueId());
    stream.start(lock, std::chrono::system_clock::now());
  }
  void stop() {
    TxLock lock(*engine, context->getQueueId());
    stream.stop(lock);
  }
  FieldModifier modifier;
  StreamPacket packet;
  Stream stream;
  Inactive listener;
  PhysicalInterfaceImpl* engine = nullptr;
  TxContext* context = nullptr;
};

struct TriggerAttachment {
  explicit TriggerAttachment(Trigger& t) : trigger(t) {}
  ~TriggerAttachment() {
    if (interface) interface->removeTrigger(trigger);
  }
  void attach(FlowvaneInterface& i) {
    i.addTrigger(trigger);
    interface = &i;
  }
  Trigger& trigger;
  FlowvaneInterface* interface = nullptr;
};

int VLANOf(const FlowvaneInterface& i) {
  return i.isUntagged() ? 0 : static_cast<int>(i.getPortIndex() + i.getOffset() + 2);
}

int Run(const Options& options) {
  const uint64_t frames = static_cast<uint64_t>(options.number("frames", 1000));
  const std::string sendName = options.text("interface");
  const std::string receiveName = options.text("receive");
  if (frames > 0 && sendName.empty()) throw std::invalid_argument("--interface is required");
  if (frames == 0 && receiveName.empty()) throw std::invalid_argument("nothing to send or receive");
  std::vector<std::string> names;
  if (!sendName.empty()) names.push_back(sendName);
  if (!receiveName.empty()) names.push_back(receiveName);
  std::vector<std::string> alsoCounted;
  for (size_t at = 0, comma = 0; options.has("also-count") && at <= options.text("also-count").size(); at = comma + 1) {
    const std::string list = options.text("also-count");
    comma = std::min(list.find(',', at), list.size());
    alsoCounted.push_back(list.substr(at, comma - at));
  }
  if (!alsoCounted.empty() && receiveName.empty()) throw std::invalid_argument("--also-count needs --receive");
  names.insert(names.end(), alsoCounted.begin(), alsoCounted.end());

  InitialiseDPDK();
  Interfaces interfaces(names, static_cast<int>(options.number("tx-core", -1)),
                        static_cast<int>(options.number("rx-core", -1)));
  // The receive threads' first statistics carry what arrived before the stream.
  std::this_thread::sleep_for(std::chrono::milliseconds(options.number("settle-ms", 200)));

  Trigger trigger;
  TriggerAttachment attachment(trigger);
  FlowvaneInterface* receiver = nullptr;
  if (!receiveName.empty()) {
    receiver = &FlowvaneInterface::GetByName(receiveName);
    trigger.setFilter(Filter::Create(options.text("filter")));
    {
      Trigger::Lock lock(trigger);
      trigger.setLatencyEnabled(lock, true);
      trigger.setSequenceEnabled(lock, true);
    }
    attachment.attach(*receiver);
  }
  // Counting only: these triggers measure nothing.
  std::vector<std::unique_ptr<Trigger>> counters;
  std::vector<std::unique_ptr<TriggerAttachment>> counterAttachments;
  for (const std::string& name : alsoCounted) {
    counters.push_back(std::make_unique<Trigger>());
    counters.back()->setFilter(Filter::Create(options.text("filter")));
    counterAttachments.push_back(std::make_unique<TriggerAttachment>(*counters.back()));
    counterAttachments.back()->attach(FlowvaneInterface::GetByName(name));
  }
  if (receiver && frames == 0) std::cout << "ready" << std::endl;

  StreamRun run;
  int vlan = 0;
  int64_t elapsed = 0;
  if (frames > 0) {
    FlowvaneInterface& sender = FlowvaneInterface::GetByName(sendName);
    PhysicalInterfaceImpl& engine = sender.getEngine();
    vlan = VLANOf(sender);
    const std::vector<uint8_t> frame = options.has("frame") ? FromHex(options.text("frame"))
                                                            : UdpFrame(options.number("size", 128), engine.getMAC());
    StreamPacket& packet = run.packet;
    Stream& stream = run.stream;
    packet.getTxPacket().assign(frame.data(), frame.data() + frame.size(), vlan);
    if (options.has("checksums")) {
      packet.getTxPacket().setEnabledOffloadFlags(OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum);
    }
    if (options.has("tags")) {
      packet.setTimeTagOffset(kTimeTagPosition);
      packet.setSequenceTagOffset(kSequenceTagPosition);
    }
    if (options.has("modifier")) {
      run.modifier = ParseModifier(options.text("modifier"));
      packet.addFieldModifier(run.modifier);
    }
    stream.setListener(&run.listener);
    stream.setFrameInterval(std::chrono::nanoseconds(options.number("interval-ns", 10000)));
    stream.setNumberOfPackets(frames);
    run.attach(engine, engine.selectTxContext(sender.getPortIndex()));
    const auto started = Clock::now();
    run.start();
    const auto deadline = started + std::chrono::milliseconds(options.number("timeout-ms", 30000));
    while (run.stream.getState() != Stream::State::Idle || run.stream.getFramesSent() < frames) {
      if (Clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count();
    // A stream cut short by the timeout stops here, so that its totals hold still.
    run.stop();
  }

  // What is still on its way: until the trigger has them all or the listening time is up.
  uint64_t received = 0;
  if (receiver) {
    const auto until = Clock::now() + std::chrono::milliseconds(options.number("listen-ms", frames ? 2000 : 3000));
    while (Clock::now() < until) {
      {
        Trigger::Lock lock(trigger);
        received = trigger.getCumulativeSnapshot(lock).mFrames;
      }
      if (frames > 0 ? received >= frames : InputEnded()) break;
      // Keep the two-slot statistics rings drained: a full ring drops the newer snapshots.
      interfaces.rejected();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  interfaces.rejected();
  // Rejected frames are reported once a second by each receive thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(options.number("stats-ms", 1200)));
  const uint64_t rejected = interfaces.rejected();

  std::ostream& out = std::cout;
  rapidjson::OStreamWrapper stream_out(out);
  rapidjson::Writer<rapidjson::OStreamWrapper> json(stream_out);
  json.StartObject();
  if (frames > 0) {
    const BasicSnapshot& total = run.stream.getTotal();
    json.Key("interface");
    json.String(sendName.c_str());
    json.Key("vlan");
    json.Int(vlan);
    json.Key("sent");
    json.Uint64(run.stream.getFramesSent());
    json.Key("bytes_sent");
    json.Uint64(total.mBytes);
    json.Key("elapsed_ns");
    json.Int64(elapsed);
    // First to last frame as the transmit thread timed them.
    json.Key("send_span_ns");
    json.Int64(total.mLast - total.mFirst);
    json.Key("frames_per_second");
    const double span = static_cast<double>(total.mLast - total.mFirst);
    json.Double(total.mPackets > 1 && span > 0 ? (total.mPackets - 1) * 1e9 / span : 0.0);
  }
  json.Key("rejected");
  json.Uint64(rejected);
  if (receiver) {
    Trigger::Lock lock(trigger);
    const TriggerSnapshot& s = trigger.getCumulativeSnapshot(lock);
    json.Key("receive_interface");
    json.String(receiveName.c_str());
    json.Key("received");
    json.Uint64(s.mFrames);
    json.Key("bytes_received");
    json.Uint64(s.mBytes);
    json.Key("min_length");
    json.Uint(s.mFrames ? s.mMinLength : 0);
    json.Key("max_length");
    json.Uint(s.mMaxLength);
    json.Key("latency_samples");
    json.Uint64(s.mLatencySamples);
    json.Key("latency_min_ns");
    json.Int64(s.mMinLatency);
    json.Key("latency_max_ns");
    json.Int64(s.mMaxLatency);
    json.Key("latency_mean_ns");
    json.Double(s.mMean);
    json.Key("invalid_time_tags");
    json.Uint64(s.mInvalidTimeTags);
    json.Key("out_of_sequence");
    json.Uint64(s.mOutOfSequence);
    json.Key("invalid_sequence_tags");
    json.Uint64(s.mInvalidSequenceTags);
    json.Key("last_sequence");
    json.Uint64(trigger.getLastSequenceNumber(lock));
  }
  if (!alsoCounted.empty()) {
    json.Key("counts");
    json.StartObject();
    for (size_t i = 0; i < alsoCounted.size(); ++i) {
      Trigger::Lock lock(*counters[i]);
      json.Key(alsoCounted[i].c_str());
      json.Uint64(counters[i]->getCumulativeSnapshot(lock).mFrames);
    }
    json.EndObject();
  }
  json.EndObject();
  out << std::endl;

  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Logging::Logger::Instance().setTreshold(Logging::WARNING);
  Logging::Logger::Instance().setFlushFunction(
      [](const Logging::LogLine& line) { std::cerr << Logging::ToString(line.first) << " " << line.second << "\n"; });
  try {
    return Run(Parse(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << "stream_sender: " << e.what() << std::endl;
    return 2;
  }
}
