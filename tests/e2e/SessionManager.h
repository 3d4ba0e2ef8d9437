#pragma once

// A desktop session manager of the test's own: X11R6 session management
// (XSMP over ICE, through libSM), as the desktops speak it to their
// programs, on a thread of its own.  A Qt program started with
// SESSION_MANAGER=Address() registers with it; LogOut then ends the session
// as a desktop's logout does: "save yourself" for a shutdown to every
// client, and once each has said it is done, "die".

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// As ICElib.h names it.
typedef struct _IceConn* IceConn;

class TestSessionManager {
 public:
  TestSessionManager();
  // Closes every connection and stops the thread.
  ~TestSessionManager();
  TestSessionManager(const TestSessionManager&) = delete;
  TestSessionManager& operator=(const TestSessionManager&) = delete;

  // Listens (on the file system's and the calling thread's network
  // namespace's local sockets only) and starts the thread.  False with the
  // reason when it cannot.
  bool Start(std::string& whyNot);
  // SESSION_MANAGER for the clients.
  const std::string& Address() const { return m_strAddress; }
  // Clients that have registered so far.
  int Registered() const { return m_nRegistered; }
  // Clients that said they are done saving, and clients that closed their
  // connection, so far.
  int SavesDone() const { return m_nSavesDone; }
  int Closed() const { return m_nClosed; }
  // Starts the logout: "save yourself" (global and local, shutdown, any
  // interaction, not fast) to every registered client, and "die" to each
  // one as soon as it said it is done.  Returns at once.
  void LogOut();

  struct Client;

 private:
  void Loop();

  std::string m_strAddress;
  std::thread m_thread;
  int m_nWakeRead = -1;  // the thread's poll wakes when LogOut writes here
  int m_nWakeWrite = -1;
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bLogOut{false};
  std::atomic<int> m_nRegistered{0};
  std::atomic<int> m_nSavesDone{0};
  std::atomic<int> m_nClosed{0};
  // What the thread alone touches.
  int m_nListen = 0;
  void* m_pListenObjs = nullptr;       // IceListenObj*
  std::vector<IceConn> m_connections;  // every ICE connection open, set up or not
  std::vector<std::unique_ptr<Client>> m_clients;

 public:
  // For libSM's callbacks.
  void OnRegistered() { ++m_nRegistered; }
  void OnSaveDone(Client& client);
  void OnClosed() { ++m_nClosed; }
  Client& AddClient();
};
