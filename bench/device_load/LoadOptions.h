#pragma once

#include <chrono>
#include <string>

namespace Calverin {
namespace Bench {

// The command line of the device load generator.
struct LoadOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 9100;
  unsigned devices = 100;
  std::string prefix = "load";
  std::string appVersion = "2.12.0";
  double interval = 1.0;   // s between the contacts of one device, until the daemon sets another
  double ramp = -1;        // s over which the devices make their first contacts; below 0: one interval
  double warmup = -1;      // s from the start to the measured window; below 0: the ramp and four intervals
  double seconds = 10;     // s of the measured window
  double timeout = 10;     // s a contact may take
  unsigned threads = 1;    // event loops, the devices shared among them
  unsigned sources = 0;    // loopback source addresses 127.0.1.1... to spread the connections over
};

// Parses the command line; prints the usage and exits on --help or an error.
LoadOptions parseLoadOptions(int argc, char** argv);

std::chrono::nanoseconds toDuration(double seconds);

}  // namespace Bench
}  // namespace Calverin
