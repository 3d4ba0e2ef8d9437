/*
 * Runs an XSMP session manager for tests: it accepts ICE connections on local sockets, registers
 * the clients that connect and, at logout, tells them to save and then to die. Start sets up
 * libSM, the listeners and a wake pipe before it launches the thread that runs Loop. Loop polls
 * these descriptors and calls IceProcessMessages, from which libSM calls the callbacks in this
 * file, so they run on that thread too. LogOut and the destructor reach the thread through an
 * atomic flag followed by a byte in the pipe, and progress goes back through atomic counters.
 */
#include "tests/e2e/SessionManager.h"

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

struct TestSessionManager::Client {
  TestSessionManager* pManager = nullptr;
  SmsConn sms = nullptr;
  IceConn ice = nullptr;
  bool bRegistered = false;
  bool bToldToSave = false;
  bool bToldToDie = false;
  bool bGone = false;  // its connection is closed and cleaned up
};

namespace {

// Every client may connect: the sockets are local to the test.
Bool AcceptAnyHost(char* /*hostName*/) { return True; }

Status OnRegisterClient(SmsConn sms, SmPointer data, char* previousId) {
  auto* client = static_cast<TestSessionManager::Client*>(data);
  // libSM hands over previousId, which is null for a client that names no earlier session; free
  // accepts both.
  std::free(previousId);
  char* id = SmsGenerateClientID(sms);
  const Status status = SmsRegisterClientReply(sms, id);
  std::free(id);
  client->bRegistered = true;
  client->pManager->OnRegistered();
  return status;
}

// Grants the interaction at once, without queueing, so several clients may interact at the same
// time.
void OnInteractRequest(SmsConn sms, SmPointer /*data*/, int /*dialogType*/) { SmsInteract(sms); }
void OnInteractDone(SmsConn, SmPointer, Bool) {}
void OnSaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
void OnPhase2Request(SmsConn sms, SmPointer /*data*/) { SmsSaveYourselfPhase2(sms); }

void OnSaveYourselfDone(SmsConn /*sms*/, SmPointer data, Bool /*success*/) {
  auto* client = static_cast<TestSessionManager::Client*>(data);
  client->pManager->OnSaveDone(*client);
}

// The ICE connection has to be fetched before SmsCleanUp, which frees sms. With shutdown
// negotiation off, IceCloseConnection closes without asking the peer first. Clearing both pointers
// keeps Loop and the destructor from using them again.
void OnCloseConnection(SmsConn sms, SmPointer data, int count, char** reasons) {
  auto* client = static_cast<TestSessionManager::Client*>(data);
  SmFreeReasons(count, reasons);
  IceConn ice = SmsGetIceConnection(sms);
  SmsCleanUp(sms);
  IceSetShutdownNegotiation(ice, False);
  IceCloseConnection(ice);
  client->sms = nullptr;
  client->ice = nullptr;
  client->bGone = true;
  client->pManager->OnClosed();
}

// The callback owns both the properties and the array that holds them. Nothing is stored, which is
// why OnGetProperties returns an empty list.
void OnSetProperties(SmsConn, SmPointer, int count, SmProp** props) {
  for (int i = 0; i < count; ++i) SmFreeProperty(props[i]);
  std::free(props);
}

void OnDeleteProperties(SmsConn, SmPointer, int count, char** names) {
  for (int i = 0; i < count; ++i) std::free(names[i]);
  std::free(names);
}

void OnGetProperties(SmsConn sms, SmPointer) { SmsReturnProperties(sms, 0, nullptr); }

Status OnNewClient(SmsConn sms, SmPointer managerData, unsigned long* mask, SmsCallbacks* callbacks,
                   char** /*failureReason*/) {
  auto* manager = static_cast<TestSessionManager*>(managerData);
  TestSessionManager::Client& client = manager->AddClient();
  client.sms = sms;
  client.ice = SmsGetIceConnection(sms);
  *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
          SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
          SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
          SmsGetPropertiesProcMask;
  // Each callback gets the Client itself as its data, so that object must keep its address as long
  // as the connection lives.
  callbacks->register_client = {OnRegisterClient, &client};
  callbacks->interact_request = {OnInteractRequest, &client};
  callbacks->interact_done = {OnInteractDone, &client};
  callbacks->save_yourself_request = {OnSaveYourselfRequest, &client};
  callbacks->save_yourself_phase2_request = {OnPhase2Request, &client};
  callbacks->save_yourself_done = {OnSaveYourselfDone, &client};
  callbacks->close_connection = {OnCloseConnection, &client};
  callbacks->set_properties = {OnSetProperties, &client};
  callbacks->delete_properties = {OnDeleteProperties, &client};
  callbacks->get_properties = {OnGetProperties, &client};
  return 1;
}

}  // namespace

TestSessionManager::TestSessionManager() = default;

TestSessionManager::Client& TestSessionManager::AddClient() {
  // The vector holds pointers, so its growth does not move a Client that libSM already refers to.
  // Entries stay after a connection closes, marked by bGone.
  m_clients.push_back(std::make_unique<Client>());
  m_clients.back()->pManager = this;
  return *m_clients.back();
}

void TestSessionManager::OnSaveDone(Client& client) {
  ++m_nSavesDone;
  // A save that no logout asked for is counted but not answered with "die". bToldToDie keeps a
  // second "done" from sending it twice.
  if (client.bToldToSave && !client.bToldToDie && client.sms != nullptr) {
    client.bToldToDie = true;
    SmsDie(client.sms);
  }
}

bool TestSessionManager::Start(std::string& whyNot) {
  char error[256] = "";
  if (!SmsInitialize("quillmere-test", "1.0", OnNewClient, this, AcceptAnyHost, sizeof error, error)) {
    whyNot = std::string("SmsInitialize: ") + error;
    return false;
  }
  IceListenObj* listenObjs = nullptr;
  if (!IceListenForConnections(&m_nListen, &listenObjs, sizeof error, error)) {
    whyNot = std::string("IceListenForConnections: ") + error;
    return false;
  }
  m_pListenObjs = listenObjs;
  for (int i = 0; i < m_nListen; ++i) IceSetHostBasedAuthProc(listenObjs[i], AcceptAnyHost);
  char* ids = IceComposeNetworkIdList(m_nListen, listenObjs);
  // Only the local sockets: nothing of the test is to be reached over TCP.
  std::stringstream all(ids != nullptr ? ids : "");
  std::free(ids);
  for (std::string id; std::getline(all, id, ',');) {
    // Keeps the ids that begin with either prefix: from "local/box:/tmp/a,tcp/box:4000" only
    // "local/box:/tmp/a" goes into the address.
    if (id.rfind("local/", 0) != 0 && id.rfind("unix/", 0) != 0) continue;
    m_strAddress += (m_strAddress.empty() ? "" : ",") + id;
  }
  if (m_strAddress.empty()) {
    whyNot = "the session manager has no local socket";
    return false;
  }
  int wake[2];
  // Non-blocking, because Loop reads the pipe until it is empty and would otherwise hang there.
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    whyNot = std::string("pipe2: ") + std::strerror(errno);
    return false;
  }
  m_nWakeRead = wake[0];
  m_nWakeWrite = wake[1];
  // Comes last, since Loop reads the listeners and the pipe without a lock. An earlier failure
  // leaves no thread, and the destructor releases what was already set up.
  m_thread = std::thread([this] { Loop(); });
  return true;
}

TestSessionManager::~TestSessionManager() {
  if (m_thread.joinable()) {
    // The flag is set before the byte is written, so the woken thread finds it.
    m_bStop = true;
    [[maybe_unused]] const ssize_t n = write(m_nWakeWrite, "x", 1);
    m_thread.join();
  }
  // The thread has ended, so its lists can be used here. The XSMP side of a connection is cleaned
  // up before its ICE connection closes.
  for (auto& client : m_clients) {
    if (!client->bGone && client->sms != nullptr) SmsCleanUp(client->sms);
  }
  for (IceConn ice : m_connections) {
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
  }
  if (m_pListenObjs != nullptr) IceFreeListenObjs(m_nListen, static_cast<IceListenObj*>(m_pListenObjs));
  if (m_nWakeRead >= 0) close(m_nWakeRead);
  if (m_nWakeWrite >= 0) close(m_nWakeWrite);
}

void TestSessionManager::LogOut() {
  m_bLogOut = true;
  [[maybe_unused]] const ssize_t n = write(m_nWakeWrite, "x", 1);
}

void TestSessionManager::Loop() {
  auto* listenObjs = static_cast<IceListenObj*>(m_pListenObjs);
  while (!m_bStop) {
    if (m_bLogOut) {
      for (auto& client : m_clients) {
        // m_bLogOut stays set, so a client that registers after LogOut is told to save on a later
        // pass; bToldToSave limits this to once per client.
        if (!client->bRegistered || client->bToldToSave || client->sms == nullptr) continue;
        client->bToldToSave = true;
        SmsSaveYourself(client->sms, SmSaveBoth, True, SmInteractStyleAny, False);
      }
    }
    std::vector<pollfd> fds;
    fds.push_back({m_nWakeRead, POLLIN, 0});
    for (int i = 0; i < m_nListen; ++i)
      fds.push_back({IceGetListenConnectionNumber(listenObjs[i]), POLLIN, 0});
    for (IceConn ice : m_connections) fds.push_back({IceConnectionNumber(ice), POLLIN, 0});
    // On a timeout or an error the flags are checked again, at the latest after about a second.
    if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
    if (fds[0].revents != 0) {
      char drain[16];
      while (read(m_nWakeRead, drain, sizeof drain) > 0) {
      }
    }
    // fds holds the pipe, then the listeners, then the connections: with 2 listeners, connection 0
    // is at index 3.
    const size_t first = 1 + static_cast<size_t>(m_nListen);
    std::vector<IceConn> open;
    for (size_t i = 0; i < m_connections.size(); ++i) {
      IceConn ice = m_connections[i];
      if (fds[first + i].revents == 0) {
        open.push_back(ice);
        continue;
      }
      const IceProcessMessagesStatus status = IceProcessMessages(ice, nullptr, nullptr);
      // Closed by OnCloseConnection, at the client's request: gone already.
      if (status == IceProcessMessagesConnectionClosed) continue;
      if (status == IceProcessMessagesIOError) {
        // A connection that broke before its XSMP setup has no Client, so the loop finds none and
        // only the ICE connection is closed.
        for (auto& client : m_clients) {
          if (client->ice != ice || client->sms == nullptr) continue;
          SmsCleanUp(client->sms);
          client->sms = nullptr;
          client->ice = nullptr;
          client->bGone = true;
          OnClosed();
        }
        IceSetShutdownNegotiation(ice, False);
        IceCloseConnection(ice);
        continue;
      }
      open.push_back(ice);
    }
    // Accepting comes after the connections are handled, because a new one has no entry in this
    // pass's fds. Its setup continues through IceProcessMessages in later passes.
    for (int i = 0; i < m_nListen; ++i) {
      if (fds[1 + static_cast<size_t>(i)].revents == 0) continue;
      IceAcceptStatus status;
      IceConn ice = IceAcceptConnection(listenObjs[i], &status);
      if (ice != nullptr) open.push_back(ice);
    }
    m_connections = open;
  }
}
