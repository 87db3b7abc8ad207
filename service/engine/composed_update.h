#pragma once
// The update of an entry whose profile composes its requests itself: the lookup step (when the
// profile has one) and the update request, for one address.

#include <string>

#include "service/engine/answer_check.h"

namespace zorvic {

// Sends the current entry's composed update for `address` ({type} "AAAA" when `ipv6`) and judges
// the answer. With a "lookup.url=", its GET goes first and its JSON answer must yield the value
// at "lookup.value=" as {id}; an answer with a "refuse=" or "retry=" text is judged as such, and
// an answer without exactly one such value fails the entry before the update is sent. A request
// that cannot be composed (a value that may not stand where its placeholder does) is not sent and
// fails the entry; debug output tells why.
AnswerJudgement SendComposedUpdate(const std::string& address, bool ipv6);

}  // namespace zorvic
