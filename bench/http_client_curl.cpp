/*
 * Repeats GET requests to one URL through libcurl and counts how they end. The constructor spreads
 * the callers over lanes, and each lane is driven by one thread at a time through its own multi
 * handle. A batch first sets how many calls each caller has left, then runs the lanes side by side
 * and sums their counts. Lanes share no mutable state, so nothing here locks, and batches on one
 * object must not overlap.
 */
#include "http_client_curl.hpp"

#include <curl/curl.h>

#include <thread>
#include <vector>

namespace bench {

namespace {

// One caller: an easy handle (its connection stays in the multi handle's
// cache between calls) and the body of its latest answer.
struct Caller {
  CURL* easy = nullptr;
  std::string body;
  // Calls still to make in the current batch, counting the one in flight.
  int left = 0;
};

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Caller*>(user)->body.append(data, size * count);
  // Any other count would make libcurl abort the transfer with a write error.
  return size * count;
}

// One thread's share: a multi handle driving its callers.
struct Lane {
  CURLM* multi = nullptr;
  std::vector<Caller> callers;

  // Runs every caller's calls to the end.
  CurlBatch run() {
    CurlBatch batch;
    for (Caller& caller : callers) {
      if (caller.left == 0) continue;
      caller.body = std::string();
      curl_multi_add_handle(multi, caller.easy);
    }
    // Starts at 1 so that curl_multi_perform runs at least once; with no handle added it sets 0
    // and the loop ends.
    int running = 1;
    while (running > 0) {
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        Caller* caller = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&caller));
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        long opened = 0;
        curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &opened);
        batch.connections_opened += static_cast<std::size_t>(opened);
        // The result is read before the handle is removed, since removal invalidates the message.
        if (message->data.result == CURLE_OK && status == 200) {
          ++batch.succeeded;
        } else {
          ++batch.failed;
        }
        // A finished easy handle starts again only after it is removed and added anew.
        curl_multi_remove_handle(multi, easy);
        if (--caller->left > 0) {
          caller->body = std::string();
          curl_multi_add_handle(multi, easy);
          // The count from curl_multi_perform predates this add and may be 0, which would end the
          // loop with calls left.
          running = 1;
        }
      }
      if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    return batch;
  }
};

}  // namespace

struct CurlCallers::State {
  std::vector<Lane> lanes;
};

CurlCallers::CurlCallers(std::string url, int callers, int threads) : state_(std::make_unique<State>()) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)ready;
  state_->lanes.resize(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    Lane& lane = state_->lanes[static_cast<std::size_t>(t)];
    lane.multi = curl_multi_init();
    // The first lanes take the remainder: 10 callers on 4 threads give 3, 3, 2 and 2.
    lane.callers.resize(static_cast<std::size_t>(callers / threads + (t < callers % threads ? 1 : 0)));
    // One kept connection a caller: the cache's default follows the handles
    // added at the moment, and a batch's last calls would close the rest.
    curl_multi_setopt(lane.multi, CURLMOPT_MAXCONNECTS, static_cast<long>(lane.callers.size()));
    for (Caller& caller : lane.callers) {
      caller.easy = curl_easy_init();
      curl_easy_setopt(caller.easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(caller.easy, CURLOPT_PROXY, "");
      curl_easy_setopt(caller.easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(caller.easy, CURLOPT_TCP_NODELAY, 1L);
      curl_easy_setopt(caller.easy, CURLOPT_WRITEFUNCTION, keep_body);
      // libcurl keeps this raw address, so the vector must not be resized after this point.
      curl_easy_setopt(caller.easy, CURLOPT_WRITEDATA, &caller);
      curl_easy_setopt(caller.easy, CURLOPT_PRIVATE, &caller);
    }
  }
}

CurlCallers::~CurlCallers() {
  for (Lane& lane : state_->lanes) {
    for (Caller& caller : lane.callers) curl_easy_cleanup(caller.easy);
    curl_multi_cleanup(lane.multi);
  }
}

CurlBatch CurlCallers::run(int calls) {
  // The calls go to the callers in turn, as the client benchmark shares
  // them out.
  std::size_t all = 0;
  for (const Lane& lane : state_->lanes) all += lane.callers.size();
  std::size_t index = 0;
  // Goes across lanes before going deeper: with lanes of 3 and 2 callers, 12 calls give everyone
  // 2, and the first caller of each lane 1 more.
  for (std::size_t round = 0; round < all; ++round) {
    for (Lane& lane : state_->lanes) {
      if (round < lane.callers.size()) {
        const std::size_t n = index++;
        lane.callers[round].left = static_cast<int>(static_cast<std::size_t>(calls) / all +
                                                    (n < static_cast<std::size_t>(calls) % all ? 1 : 0));
      }
    }
  }
  std::vector<CurlBatch> batches(state_->lanes.size());
  if (state_->lanes.size() == 1) {
    batches[0] = state_->lanes[0].run();
  } else {
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < state_->lanes.size(); ++t) {
      // Each thread writes only its own element, and the joins below come before the sums are
      // read.
      threads.emplace_back([&, t] { batches[t] = state_->lanes[t].run(); });
    }
    for (auto& thread : threads) thread.join();
  }
  CurlBatch total;
  for (const CurlBatch& batch : batches) {
    total.succeeded += batch.succeeded;
    total.failed += batch.failed;
    total.connections_opened += batch.connections_opened;
  }
  return total;
}

}  // namespace bench
