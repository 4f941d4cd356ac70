// A device load for gatherhub that is not the limit itself: many simulated test devices on a
// few event loops, each heartbeating the daemon once an interval, spread evenly over it. The
// first contacts are spread over the ramp, so that the devices connect gradually. Prints
// {"event":"measuring"} and {"event":"measured"} as the measured window starts and ends (a
// bench samples the daemon's CPU between the two), then the window's summary: heartbeats
// answered per second, answer times from connecting to the whole reply, errors by kind,
// how late contacts began (the generator's own delay) and the CPU (cores) it used.
#include "LoadDevice.h"
#include "LoadOptions.h"
#include "LoadRecord.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <sys/resource.h>

#include <iostream>
#include <memory>
#include <utility>
#include <thread>
#include <vector>

namespace {

using namespace Calverin::Bench;
namespace asio = boost::asio;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void event(const char* name) { std::cout << "{\"event\":\"" << name << "\"}" << std::endl; }

double ms(std::int64_t ns) { return ns / 1e6; }

void summary(const LoadOptions& o, LoadRecord& record, double cpu) {
  const auto answered = static_cast<double>(record.latencies.size());
  const std::pair<const char*, double> figures[] = {
      {"devices", o.devices},
      {"threads", o.threads},
      {"seconds", o.seconds},
      {"begun", static_cast<double>(record.begun)},
      {"answered", answered},
      {"heartbeats_per_s", answered / o.seconds},
      {"p50_ms", ms(percentile(record.latencies, 50))},
      {"p99_ms", ms(percentile(record.latencies, 99))},
      {"max_ms", ms(percentile(record.latencies, 100))},
      {"lag_p99_ms", ms(percentile(record.lags, 99))},
      {"cpu_cores", cpu / o.seconds},
  };
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> out(buffer);
  out.StartObject();
  for (const auto& [name, value] : figures) {
    out.Key(name);
    out.Double(value);
  }
  out.Key("errors");
  out.StartObject();
  for (const auto& [text, count] : record.errors) {
    out.Key(text.c_str());
    out.Uint64(count);
  }
  out.EndObject();
  out.EndObject();
  std::cout << buffer.GetString() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  const LoadOptions o = parseLoadOptions(argc, argv);
  boost::system::error_code error;
  const auto address = asio::ip::make_address(o.host, error);
  if (error) {
    std::cerr << "not an address: " << o.host << "\n";
    return 2;
  }
  const asio::ip::tcp::endpoint daemon(address, o.port);

  const auto first = Clock::now() + std::chrono::milliseconds(10);
  LoadWindow window;
  window.start = first + toDuration(o.warmup);
  window.end = window.start + toDuration(o.seconds);
  window.timeout = toDuration(o.timeout);

  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<LoadRecord> records(o.threads);
  for (unsigned t = 0; t < o.threads; ++t) loops.push_back(std::make_unique<asio::io_context>(1));
  std::vector<std::unique_ptr<LoadDevice>> devices;
  devices.reserve(o.devices);
  for (unsigned i = 0; i < o.devices; ++i) {
    DeviceIdentity identity;
    identity.uuid = o.prefix + "-" + std::to_string(i);
    identity.appVersion = o.appVersion;
    identity.intervalNs = toDuration(o.interval).count();
    std::optional<asio::ip::address_v4> source;
    if (o.sources) source = asio::ip::address_v4((127u << 24) | (1u << 8) | (1 + i % o.sources));
    devices.push_back(std::make_unique<LoadDevice>(*loops[i % o.threads], std::move(identity), daemon, source, window,
                                                   records[i % o.threads]));
    devices.back()->start(first + toDuration(o.ramp * i / o.devices));
  }

  std::vector<std::thread> threads;
  for (auto& loop : loops) threads.emplace_back([&loop] { loop->run(); });
  std::this_thread::sleep_until(window.start);
  const double before = cpuSeconds();
  event("measuring");
  std::this_thread::sleep_until(window.end);
  const double cpu = cpuSeconds() - before;
  event("measured");
  // Contacts due in the window end within their time-out; then every loop runs out of work.
  for (auto& thread : threads) thread.join();

  LoadRecord all;
  for (const auto& record : records) all.merge(record);
  summary(o, all, cpu);
  return 0;
}
