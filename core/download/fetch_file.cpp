/*
 * Writes one body to its file while counting and hashing it, then checks it and puts it in place.
 * The order is open, accept for each chunk, close, verify, place; accept records why it refused,
 * since its answer is only false.
 */
#include "core/download/fetch_file.hpp"

namespace torv::download::detail {

int FetchTarget::open() {
  // Made with no permission for others; the wanted mode is set once the body is complete.
  return file_.create(fetch_.staging.value_or(fetch_.dest), 0600);
}

bool FetchTarget::accept(std::string_view chunk) {
  // received_ never passes the limit, so the subtraction cannot wrap. With a limit of 10 and 8
  // received, a 3-byte chunk is refused whole.
  if (fetch_.max_bytes && chunk.size() > *fetch_.max_bytes - received_) {
    over_limit_ = true;
    return false;
  }
  if (int err = file_.write(chunk)) {
    write_error_ = err;
    return false;
  }
  hasher_.update(chunk);
  received_ += chunk.size();
  if (fetch_.progress) fetch_.progress(received_, fetch_.expected_size);
  return true;
}

std::optional<FetchFault> FetchTarget::verify() {
  if (fetch_.expected_size && *fetch_.expected_size != received_) return FetchFault::SizeMismatch;
  // This spends the hasher, so verify can run only once.
  sha256_ = std::move(hasher_).finish();
  if (fetch_.expected_sha256 && !digest_matches(sha256_, *fetch_.expected_sha256)) return FetchFault::DigestMismatch;
  return std::nullopt;
}

int FetchTarget::place() {
  if (!fetch_.staging) {
    file_.keep();
    return 0;
  }
  return file_.move_to(fetch_.dest);
}

}  // namespace torv::download::detail
