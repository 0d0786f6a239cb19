// The pieces of the interactive authorisation: the port of the loopback
// listener, the hand-off of the URL to the browser, and the listener that
// waits for the provider's redirect to "/callback" on 127.0.0.1.
// OAuthHandler::start_flow (handler.h) chooses the port, starts the
// listener, hands the URL over and then waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::oauth_handler {

// The redirect URI's explicit port when 127.0.0.1 can bind it, else the
// first of 8080 … 65535 that binds; "Could not find an available port
// (tried 8080-65535)" when none does.
Result<std::uint16_t> find_available_port(std::string_view redirect_uri);

// `redirect_uri` with its port set to `port`, in libcurl's serialisation
// (an empty path becomes "/"); the rest stays as given. "Failed to set port
// in redirect URI" for a URI that cannot carry a port.
Result<std::string> redirect_uri_with_port(std::string_view redirect_uri, std::uint16_t port);

// Hands the URL to the desktop's opener (xdg-open), started detached; does
// not wait for the browser. "Failed to open browser. Please open the URL
// manually" when the opener cannot be started.
Status open_browser(std::string_view url);

// The time start_flow has spent in this process waiting on the person (the
// browser's redirect or a pasted code), the wait under way included. A
// caller that bounds a connect by a time limit moves its deadline on by
// what this grew meanwhile, so the person's time is not counted against
// the server.
std::chrono::steady_clock::duration time_waiting_on_person();

// Counts the time from its construction to its end as waiting on the person.
class PersonWait {
 public:
  PersonWait();
  ~PersonWait();
  PersonWait(const PersonWait&) = delete;
  PersonWait& operator=(const PersonWait&) = delete;
};

// A deadline that moves on by the time spent waiting on the person since
// it was set. Wait in a loop: `while (!cv.wait_until(lock, d.at(), ready))
// if (steady_clock::now() >= d.at()) <time out>;`.
class PersonAwareDeadline {
 public:
  explicit PersonAwareDeadline(std::chrono::steady_clock::time_point deadline)
      : deadline_(deadline), person_before_(time_waiting_on_person()) {}
  std::chrono::steady_clock::time_point at() const {
    return deadline_ + (time_waiting_on_person() - person_before_);
  }

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::steady_clock::duration person_before_;
};

// One request of the listener: the status and page for the query, and the
// result it decides (the code, or the error of the flow).
struct CallbackAnswer {
  int status = 400;
  std::string page;  // text/html; charset=utf-8
  Result<std::string> result = std::string();
};
CallbackAnswer callback_answer(const std::map<std::string, std::string>& query,
                               std::string_view expected_state);

// The loopback listener of one flow, listening from the moment it starts:
// a redirect that comes back before the wait begins (a provider that
// remembers the person's consent answers at once) is answered and kept.
// The port is free again once the listener is gone.
class CallbackListener {
 public:
  // Binds 127.0.0.1:port; "Failed to bind to port {port}: …" when the port
  // cannot be bound.
  static Result<std::unique_ptr<CallbackListener>> start(std::uint16_t port, std::string_view expected_state);
  ~CallbackListener();
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;

  // The first request to "/callback" that decided the flow, waited for at
  // most `limit` (300 s in the flow): its code, or its error; "OAuth
  // callback timeout after 5 minutes" when none came. The listener stops
  // listening when this returns.
  Result<std::string> wait(std::chrono::milliseconds limit);

 private:
  struct Running;
  explicit CallbackListener(std::unique_ptr<Running> running);
  std::unique_ptr<Running> running_;
};

// A listener started on `port` and waited on at once (see CallbackListener).
Result<std::string> wait_for_callback(std::uint16_t port, std::string_view expected_state,
                                      std::chrono::milliseconds limit = std::chrono::minutes(5));

// How long OAuthHandler::start_flow waits for the callback: five minutes,
// unless a test has set another limit for the rest of the process.
std::chrono::milliseconds callback_wait_limit();
void set_callback_wait_limit(std::chrono::milliseconds limit);

}  // namespace orv::oauth_handler
