// One client's session of the GDB remote protocol against a Target: reads
// packets from a transport, answers each as the protocol defines, runs the
// target on c/s/vCont with the client's 0x03 as interrupt (and, after
// "monitor reset", between packets), and ends when the client detaches,
// kills, goes away, or the run ends.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/gdb/debug_points.h"
#include "sim/gdb/packet.h"
#include "sim/gdb/target.h"

namespace sim::gdb {

// A byte stream to and from the client.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void Send(std::string_view bytes) = 0;
  // The bytes that have arrived (waiting for at least one when `wait`, else
  // perhaps none); nullopt once the client has gone.
  virtual std::optional<std::string> Receive(bool wait) = 0;
};

struct SessionEnd {
  enum class How {
    Exited,        // the run ended while attached: the client got W
    Detached,      // D: the run went on to its end
    Disconnected,  // the client went away: as D
    Killed,        // k or vKill: the run stops where it is
  } how = How::Exited;
  std::optional<int> exit_code;  // the run's status, unless killed
};

// Error replies.
inline constexpr std::string_view kErrMalformed = "E01";  // a packet we cannot parse
inline constexpr std::string_view kErrAccess = "E02";     // memory or a register we cannot read or write
inline constexpr std::string_view kErrFlash = "E03";      // a vFlash* packet out of sequence or place
inline constexpr std::string_view kErrAnnex = "E00";      // qXfer of an object part we do not have
inline constexpr std::string_view kErrNoComparator = "E04";  // Z1 to Z4 with every comparator of its unit taken

class Session {
 public:
  Session(Target& target, Transport& transport);
  SessionEnd Serve();

 private:
  std::optional<SessionEnd> Handle(std::string_view packet);
  void Reply(std::string_view payload);
  void Output(std::string_view text);  // O packets for qRcmd
  void Feed(std::string_view bytes);
  std::optional<SessionEnd> Run(ResumeMode mode);
  std::optional<SessionEnd> RunFree();
  SessionEnd RunToEnd(SessionEnd::How how);
  std::string StopReply() const;

  std::string ReadRegisters();
  std::string WriteRegisters(std::string_view hex);
  std::string ReadRegister(std::string_view args);
  std::string WriteRegister(std::string_view args);
  std::string ReadMemory(std::string_view args);
  std::string WriteMemory(std::string_view args, bool binary);
  std::string Transfer(std::string_view args);
  std::string DebugPoint(std::string_view args, bool insert);
  std::string Monitor(std::string_view hex);
  std::string Where();  // "pc 0x..., sp 0x..."
  std::string FlashErase(std::string_view args);
  std::string FlashWrite(std::string_view args);
  std::string FlashDone();
  std::optional<SessionEnd> Continue(std::string_view args, ResumeMode mode);
  std::optional<SessionEnd> VCont(std::string_view args);

  Target& target_;
  Transport& transport_;
  PacketReader reader_;
  std::deque<PacketReader::Event> events_;
  std::string last_sent_;  // sent again on a NAK
  bool closed_ = false;
  DebugPoints points_;
  StopReason last_stop_;
  bool free_running_ = false;  // after "monitor reset": the core runs between packets
  std::vector<MemoryRegion> map_;
  // Flash blocks erased by vFlashErase and filled by vFlashWrite, written at vFlashDone.
  std::map<std::uint32_t, std::vector<std::uint8_t>> staged_;
};

}  // namespace sim::gdb
