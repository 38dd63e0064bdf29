// The open connections of one socket thread, so that a stopping server can close them.
#pragma once

#include <cstddef>

#include "web/internal/asio.h"

namespace tidewren::web::internal {

// REQUIRES: every member, and the entries', on the socket thread the list belongs to.
class ConnectionList {
 public:
  // One connection's place in the list, from its start to its end.
  class Entry {
   public:
    Entry(ConnectionList& list, tcp::socket& socket);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // The connection waits for its first request, whose bytes come into `unread`.
    void AwaitFirst(const beast::flat_buffer& unread) { unread_ = &unread; }
    // Its first request has begun (or it never will).
    void Started() { unread_ = nullptr; }

   private:
    friend class ConnectionList;
    ConnectionList& list_;
    tcp::socket& socket_;
    Entry* prev_ = nullptr;
    Entry* next_ = nullptr;
    bool listed_ = false;
    const beast::flat_buffer* unread_ = nullptr;
  };

  ConnectionList() = default;
  ConnectionList(const ConnectionList&) = delete;
  ConnectionList& operator=(const ConnectionList&) = delete;

  // Closes the connections that have not received a byte of their first request; gives how
  // many.
  std::size_t CloseUnstarted();
  // Closes every connection on the list; gives how many.
  std::size_t CloseAll();

 private:
  void add(Entry& e);
  void remove(Entry& e);
  static void close(Entry& e);

  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
};

}  // namespace tidewren::web::internal
