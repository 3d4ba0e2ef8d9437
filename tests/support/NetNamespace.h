#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

// Small test networks made of Linux network namespaces, torn down by the
// destructors (also when a test fails half-way).  Needs root; a suite asks
// first and skips otherwise:
//
//   std::string why;
//   if (!CanCreateNamespaces(why)) GTEST_SKIP() << why;
//   NetNamespace client("client"), target("target");        // lo is up in each
//   VethPair link(client, "198.18.0.1/30", target, "198.18.0.2/30");
//   ASSERT_TRUE(client.Ok() && target.Ok() && link.Ok());
//   ASSERT_TRUE(target.Sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
//   ASSERT_EQ(client.Exec("ip route add 198.18.2.0/24 via 198.18.0.2"), 0);
//   {
//     ScopedNetNamespace inside(client);  // this thread now lives in client:
//     ASSERT_TRUE(inside.Ok());           // sockets it opens belong there
//     ...
//   }
//
// Addresses come from 198.18.0.0/15, which is reserved for network tests, so
// a test network never meets a real one.  Names carry the process id, so
// suites may run in parallel.  Everything here is Qt-free.

// True when this process may build test networks (root, and `ip netns` works);
// otherwise false with the reason in whyNot.  Also removes namespaces that
// earlier runs of these fixtures left behind when they were killed.
bool CanCreateNamespaces(std::string& whyNot);

// One named network namespace ("qm-<role>-<pid>-<n>") with its loopback up.
class NetNamespace {
 public:
  explicit NetNamespace(const std::string& role);
  // Kills what still runs inside, then deletes the namespace, its devices
  // (the far ends of its veth pairs go with them) and its /etc/netns folder.
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  // The namespace exists and its loopback is up.
  bool Ok() const { return m_bOk; }
  const std::string& Name() const { return m_strName; }

  // Runs a shell command inside the namespace; returns its exit status.
  int Exec(const std::string& command, std::string* output = nullptr) const;
  // Sets a sysctl of the namespace, e.g. Sysctl("net.ipv4.ip_forward", "1").
  bool Sysctl(const std::string& key, const std::string& value) const;
  // The resolv.conf that look-ups inside the namespace use: `ip netns exec`
  // and RunInChild put it in place of /etc/resolv.conf.  Point it at an
  // address of the namespace with nothing listening to have no DNS at all.
  bool SetResolvConf(const std::string& content) const;

  // Forks a child that enters the namespace (with the namespace's resolv.conf
  // in a private mount namespace, as `ip netns exec` does), runs body and
  // exits.  Returns what body returned, or nothing when the child could not
  // enter, crashed or ran longer than timeoutMs (it is then killed).  body
  // runs in the child only: it must not use gtest assertions.
  std::optional<std::string> RunInChild(const std::function<std::string()>& body,
                                        int timeoutMs = 20000) const;

 private:
  std::string m_strName;  // the namespace's name under /run/netns
  bool m_bOk = false;     // created and loopback up
};

// A veth pair with one end in each of two namespaces, both ends addressed
// ("198.18.0.1/30", or "2001:db8::1/64" without duplicate address detection)
// and up.  Removed with its namespaces, or by the destructor.
class VethPair {
 public:
  VethPair(const NetNamespace& a, const std::string& addressA, const NetNamespace& b,
           const std::string& addressB);
  ~VethPair();
  VethPair(const VethPair&) = delete;
  VethPair& operator=(const VethPair&) = delete;

  bool Ok() const { return m_bOk; }
  // The device names inside a and inside b.
  const std::string& DeviceA() const { return m_strDeviceA; }
  const std::string& DeviceB() const { return m_strDeviceB; }

 private:
  const NetNamespace& m_a;
  std::string m_strDeviceA;  // end in a
  std::string m_strDeviceB;  // end in b
  bool m_bOk = false;
};

// A test's own namespace joined by a veth pair to each of several host
// namespaces: pair i has address links[i].first in the test's namespace and
// links[i].second in host i ("198.18.1.1/30", "198.18.1.2/30").  The
// destructor removes the pairs, then the hosts, then the test's namespace.
class HostNetwork {
 public:
  HostNetwork(const std::string& role, const std::vector<std::pair<std::string, std::string>>& links);
  HostNetwork(const HostNetwork&) = delete;
  HostNetwork& operator=(const HostNetwork&) = delete;

  // Every namespace exists and every pair is up.
  bool Ok() const { return m_bOk; }
  const NetNamespace& Client() const { return *m_client; }
  const NetNamespace& Host(size_t i) const { return *m_hosts[i]; }

 private:
  std::unique_ptr<NetNamespace> m_client;              // the test's namespace
  std::vector<std::unique_ptr<NetNamespace>> m_hosts;  // one namespace per host
  std::vector<std::unique_ptr<VethPair>> m_links;      // the test's namespace to each host
  bool m_bOk = false;
};

// Moves the calling thread into a namespace for the life of the scope
// (setns), and back to where it was at the end.  Sockets opened meanwhile
// stay in the namespace they were opened in.  Threads started inside the
// scope start in the namespace too.
class ScopedNetNamespace {
 public:
  explicit ScopedNetNamespace(const NetNamespace& ns);
  ~ScopedNetNamespace();
  ScopedNetNamespace(const ScopedNetNamespace&) = delete;
  ScopedNetNamespace& operator=(const ScopedNetNamespace&) = delete;

  bool Ok() const { return m_bEntered; }

 private:
  int m_nHomeFd = -1;  // the thread's namespace before the scope
  bool m_bEntered = false;
};
