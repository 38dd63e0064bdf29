/*
 * Keeps open connections in an intrusive doubly linked list: each entry is its own node, linked by
 * its constructor and unlinked by its destructor. Both closing passes unlink an entry before
 * closing its socket, so the destructor that runs later finds nothing left to undo.
 */
#include "web/internal/connection_list.h"

namespace tidewren::web::internal {

ConnectionList::Entry::Entry(ConnectionList& list, tcp::socket& socket) : list_(list), socket_(socket) {
  list_.add(*this);
}

ConnectionList::Entry::~Entry() { list_.remove(*this); }

void ConnectionList::add(Entry& e) {
  e.prev_ = tail_;
  e.next_ = nullptr;
  (tail_ ? tail_->next_ : head_) = &e;
  tail_ = &e;
  e.listed_ = true;
}

void ConnectionList::remove(Entry& e) {
  // An unlinked entry has null links; going on would set head_ and tail_ to null and lose the
  // others.
  if (!e.listed_) return;
  (e.prev_ ? e.prev_->next_ : head_) = e.next_;
  (e.next_ ? e.next_->prev_ : tail_) = e.prev_;
  e.prev_ = e.next_ = nullptr;
  e.listed_ = false;
}

void ConnectionList::close(Entry& e) {
  boost::system::error_code ignored;
  e.socket_.close(ignored);
}

std::size_t ConnectionList::CloseUnstarted() {
  std::size_t closed = 0;
  for (Entry* e = head_; e != nullptr;) {
    // Taken first, because remove() clears e's links.
    Entry* next = e->next_;
    if (e->unread_ != nullptr && e->unread_->size() == 0 && e->socket_.is_open()) {
      boost::system::error_code ec;
      // Nothing read yet, nothing waiting in the socket: no request has begun.
      if (e->socket_.available(ec) == 0 && !ec) {
        remove(*e);
        close(*e);
        ++closed;
      }
    }
    e = next;
  }
  return closed;
}

std::size_t ConnectionList::CloseAll() {
  std::size_t closed = 0;
  while (head_ != nullptr) {
    Entry& e = *head_;
    remove(e);
    // Sockets closed earlier are unlinked too, but not counted.
    if (e.socket_.is_open()) ++closed;
    close(e);
  }
  return closed;
}

}  // namespace tidewren::web::internal
