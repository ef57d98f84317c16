#pragma once
// What telemetry may do, from [Telemetry] of the build configuration. Nothing leaves the machine
// unless the user said yes (Enabled, 0 in the shipped file; the main window's check item writes
// the user's CloudExplorer.conf in DataFolder) and an address is configured for it.

#include <string>

namespace vandrel {

struct TelemetrySettings {
  bool Enabled = false;
  std::string CollectorUrl;   // usage reports are posted here; empty: none are sent
  std::string Credential;     // the collector's "Authorization" value
  std::string LogServiceUrl;  // base address of the remote log service; empty: nothing is shipped
  std::string LogServiceKey;  // its API key
  std::string HostDataKey;    // key text of the backup sets' host data; empty: no host data

  // Reads every key now. An address that is neither https nor http on the loopback address
  // counts as not configured.
  static TelemetrySettings Load();
};

// The user's answer, cached for the log sinks that ask on every line.
class TelemetryConsent {
 public:
  // [Telemetry] Enabled as read by the first call (or the last Reload or Set).
  static bool Enabled();
  // Stores the answer in the user's CloudExplorer.conf (BuildConfig's override file) and takes
  // it at once; EIniFileException
  // when the file cannot be written (the answer then stays as it was).
  static void Set(bool enabled);
  // Reads the setting again (after the configuration has changed under the program).
  static void Reload();
};

}  // namespace vandrel
