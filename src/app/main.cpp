// Start-up: configuration, telemetry receiver, controller, stick monitor, keys,
// then the main loop for the life of the process.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/operator_controls.h"
#include "app/tavrel.h"
#include "config/config.h"
#include "input/joystick_monitor.h"
#include "platform/backend.h"
#include "platform/console.h"
#include "platform/os.h"
#include "telemetry/dcs_telemetry.h"

int main() {
  using namespace tavrel;
  try {
    platform::backend_init();
    const config::Settings& settings = config::load();

    // These live until the process ends: background threads use them, and
    // nothing is ever shut down.
    auto* telemetry = new DcsTelemetry(settings.UDP_HOST, settings.UDP_PORT);
    telemetry->start();
    platform::sleep_seconds(Tavrel::LOOP_DT);

    auto* assist = new Tavrel();
    auto* monitor = new JoystickMonitor(*assist);
    monitor->start();
    register_operator_keys(*assist, settings);

    assist->loop(*telemetry);
  } catch (const std::exception& e) {
    platform::console_line(std::string("[ERROR] ") + e.what());
    platform::console_line("[ERROR] Tavrel stopped.");
    platform::hold_console_after_error();
    // Background threads may still run; leave without tearing anything down.
    std::fflush(stdout);
    std::_Exit(1);
  }
}
