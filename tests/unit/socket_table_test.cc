/*
 * Feeds sample lines of the kernel's TCP socket tables, in both the IPv4 and the IPv6 form, to
 * parse_proc_net_tcp_line. It checks which lines parse, the listening flag, uid and inode it
 * returns, and whether takes_loopback_connections counts the socket as accepting loopback
 * connections on one port. A second test checks that the parsed address comes out as bytes in
 * network order, with an IPv4 address in the first four of the sixteen bytes.
 */
#include "framework/socket_table.h"

#include <gtest/gtest.h>

#include <bit>

namespace fw {
namespace {

// Lines as a little-endian machine's kernel writes them: each 32-bit word of
// an address is printed as a number in the machine's byte order.
TEST(SocketTable, LinesOfBothTablesAreReadAndLoopbackListenersRecognised) {
  // The hexadecimal address words only read as the expected addresses on a little-endian host, so
  // elsewhere the test is skipped rather than failed.
  if constexpr (std::endian::native != std::endian::little) {
    GTEST_SKIP() << "the sample lines are those of a little-endian machine";
  }
  // Every listening sample uses this port except the one written with B79A, which must therefore
  // not count.
  constexpr uint16_t kPort = 0xB799;
  const struct {
    const char* name;
    const char* line;
    bool parsed;
    bool listening;
    uint32_t uid;
    uint64_t inode;
    bool takes_loopback;  // of port kPort
  } cases[] = {
      {"header", "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode",
       false, false, 0, 0, false},
      {"127.0.0.1, another user",
       "   0: 0100007F:B799 00000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 31320 1 "
       "00000000264c9832 100 0 0 10 0",
       true, true, 65534, 31320, true},
      {"0.0.0.0", "   1: 00000000:B799 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 344 1",
       true, true, 0, 344, true},
      {"127.0.0.2 is another address", "   2: 0200007F:B799 00000000:0000 0A 0:0 00:0 0 0 0 345 1",
       true, true, 0, 345, false},
      {"another port", "   3: 0100007F:B79A 00000000:0000 0A 0:0 00:0 0 0 0 346 1", true, true, 0, 346, false},
      {"an established connection, not yet accepted",
       "   4: 0100007F:B799 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000     0        0 0 1", true, false,
       0, 0, false},
      {"::ffff:127.0.0.1",
       "   1: 0000000000000000FFFF00000100007F:B799 00000000000000000000000000000000:0000 0A 00000000:00000000 "
       "00:00000000 00000000     0        0 31321 1 00000000e9c19858 100 0 0 10 0",
       true, true, 0, 31321, true},
      {"::", "   5: 00000000000000000000000000000000:B799 00000000000000000000000000000000:0000 0A 0:0 00:0 0 1000 0 7 1",
       true, true, 1000, 7, true},
      {"::1 takes no IPv4 connection",
       "   0: 00000000000000000000000001000000:B799 00000000000000000000000000000000:0000 0A 0:0 00:0 0 0 0 31322 1",
       true, true, 0, 31322, false},
      {"address cut short", "   6: 0100007:B799 00000000:0000 0A 0:0 00:0 0 0 0 9 1", false, false, 0, 0, false},
      {"port not hexadecimal", "   7: 0100007F:XY99 00000000:0000 0A 0:0 00:0 0 0 0 9 1", false, false, 0, 0, false},
      {"no inode", "   8: 0100007F:B799 00000000:0000 0A 0:0 00:0 0 0 0", false, false, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto socket = parse_proc_net_tcp_line(c.line);
    EXPECT_EQ(socket.has_value(), c.parsed);
    // A mismatch in whether the line parsed is already reported above; the field checks only make
    // sense when both sides agree it parsed.
    if (!socket || !c.parsed) continue;
    // The case whose state column is 01 still parses, but with listening false and so no loopback
    // answer.
    EXPECT_EQ(socket->listening, c.listening);
    EXPECT_EQ(socket->uid, c.uid);
    EXPECT_EQ(socket->inode, c.inode);
    EXPECT_EQ(takes_loopback_connections(*socket, kPort), c.takes_loopback);
  }
}

TEST(SocketTable, AnAddressIsKeptInNetworkOrder) {
  if constexpr (std::endian::native != std::endian::little) {
    GTEST_SKIP() << "the sample lines are those of a little-endian machine";
  }
  const auto v4 = parse_proc_net_tcp_line("   0: 0100007F:0050 00000000:0000 0A 0:0 00:0 0 0 0 1 1");
  ASSERT_TRUE(v4);
  EXPECT_FALSE(v4->ipv6);
  EXPECT_EQ(v4->port, 80);
  // The word 0100007F, printed from a little-endian word, becomes the bytes 127, 0, 0, 1 in that
  // order; the other twelve bytes stay zero.
  EXPECT_EQ(v4->address, (std::array<uint8_t, 16>{127, 0, 0, 1}));
  const auto v6 = parse_proc_net_tcp_line(
      "   0: 0000000000000000FFFF00000100007F:0050 00000000000000000000000000000000:0000 0A 0:0 00:0 0 0 0 1 1");
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->ipv6);
  // Each of the four 32-bit words is swapped the same way, so the mapped address ends with ff ff
  // 127 0 0 1.
  EXPECT_EQ(v6->address, (std::array<uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}));
}

}  // namespace
}  // namespace fw
