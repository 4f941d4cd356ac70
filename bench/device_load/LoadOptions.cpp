/*
 * Reads the load generator's command line into a LoadOptions, checks it and resolves ramp and
 * warmup when they are negative. The struct's initial values are shown as defaults. toDuration
 * turns option seconds into nanoseconds.
 */
#include "LoadOptions.h"

#include <boost/program_options.hpp>

#include <cstdlib>
#include <iostream>

namespace Calverin {
namespace Bench {

namespace po = boost::program_options;

LoadOptions parseLoadOptions(int argc, char** argv) {
  LoadOptions o;
  po::options_description d(
      "gatherhub_device_load: simulated test devices heartbeating a gatherhub daemon; prints one JSON\n"
      "line when the measured window starts and ends, then a JSON summary of that window.\nOptions");
  // po::value writes each option into o at notify, and default_value shows the struct's initial
  // value in the usage text.
  d.add_options()("help,h", "this text")
      ("host", po::value(&o.host)->default_value(o.host), "the daemon's address")
      ("port", po::value(&o.port)->default_value(o.port), "the daemon's device port")
      ("devices", po::value(&o.devices)->default_value(o.devices), "simulated devices")
      ("prefix", po::value(&o.prefix)->default_value(o.prefix), "device uuids are <prefix>-<n>")
      ("app-version", po::value(&o.appVersion)->default_value(o.appVersion), "the app version devices report")
      ("interval", po::value(&o.interval)->default_value(o.interval), "s between contacts of one device")
      ("ramp", po::value(&o.ramp)->default_value(o.ramp), "s over which the first contacts are spread (<0: interval)")
      ("warmup", po::value(&o.warmup)->default_value(o.warmup),
       "s before the measured window (<0: ramp + 4 intervals, the acquaintance of new devices)")
      ("seconds", po::value(&o.seconds)->default_value(o.seconds), "s of the measured window")
      ("timeout", po::value(&o.timeout)->default_value(o.timeout), "s a contact may take")
      ("threads", po::value(&o.threads)->default_value(o.threads), "event loop threads")
      ("sources", po::value(&o.sources)->default_value(o.sources),
       "loopback source addresses 127.0.1.1... (0: the kernel's choice)");
  po::variables_map vm;
  try {
    po::store(po::parse_command_line(argc, argv, d), vm);
    po::notify(vm);
  } catch (const po::error& e) {
    std::cerr << e.what() << "\n" << d;
    std::exit(2);
  }
  if (vm.count("help")) {
    std::cout << d;
    std::exit(0);
  }
  // ramp and warmup are not checked: a negative value is resolved below. sources is capped because
  // main uses 1 + i % sources as the last octet.
  if (o.devices == 0 || o.threads == 0 || o.interval <= 0 || o.seconds <= 0 || o.timeout <= 0 || o.sources > 254) {
    std::cerr << "devices, threads, interval, seconds and timeout must be positive, sources at most 254\n";
    std::exit(2);
  }
  if (o.ramp < 0) o.ramp = o.interval;
  // Uses the ramp already resolved: interval 1 with neither set gives ramp 1 and warmup 5.
  if (o.warmup < 0) o.warmup = o.ramp + 4 * o.interval;
  return o;
}

std::chrono::nanoseconds toDuration(double seconds) {
  // Truncates toward zero: 1.5 gives 1500000000 ns.
  return std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9));
}

}  // namespace Bench
}  // namespace Calverin
