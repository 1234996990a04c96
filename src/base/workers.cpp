#include "base/workers.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <semaphore>
#include <thread>
#include <utility>

// Jobs are pushed onto a lock-free list (newest first) and a semaphore is
// posted once per job; a woken thread takes the whole list under a lock of
// the threads' own, which the one handing over never takes.
struct Workers::State {
    struct Node {
        std::function<void()> job;
        Node* next = nullptr;
    };

    size_t most = 1;
    std::atomic<Node*> incoming{nullptr};
    std::counting_semaphore<> ready{0};
    std::atomic<size_t> queued{0}, running{0}, idle{0}, threads{0};
    std::atomic<bool> stopping{false};
    std::mutex taken_lock;
    Node* taken = nullptr;  // oldest first
    // Wakes the thread that starts threads when a job found none idle.
    std::counting_semaphore<> grow{0};

    ~State() {
        for (Node* list : {incoming.load(), taken})
            while (list) delete std::exchange(list, list->next);
    }

    void push(std::function<void()> job) {
        Node* n = new Node{std::move(job), incoming.load(std::memory_order_relaxed)};
        while (!incoming.compare_exchange_weak(n->next, n, std::memory_order_release, std::memory_order_relaxed)) {
        }
    }

    std::function<void()> take() {
        std::lock_guard g(taken_lock);
        if (!taken) {
            Node* list = incoming.exchange(nullptr, std::memory_order_acquire);
            while (list) {
                Node* next = list->next;
                list->next = taken;
                taken = list;
                list = next;
            }
        }
        if (!taken) return {};
        Node* n = std::exchange(taken, taken->next);
        std::function<void()> job = std::move(n->job);
        delete n;
        return job;
    }

    // Jobs not started yet go at once: a body waited for through its
    // `Running` is then marked ended instead of waiting for a thread that
    // will never take it.
    void drop_queued() {
        Node* lists[2];
        {
            std::lock_guard g(taken_lock);
            lists[0] = incoming.exchange(nullptr, std::memory_order_acquire);
            lists[1] = std::exchange(taken, nullptr);
        }
        for (Node* list : lists)
            while (list) delete std::exchange(list, list->next);
    }

    bool wants_thread() const { return queued > idle && threads < most; }

    static void start_thread(const std::shared_ptr<State>& state) {
        ++state->threads;
        std::thread([state] { state->work(); }).detach();
    }

    void work() {
        while (true) {
            ++idle;
            ready.acquire();
            --idle;
            if (stopping) return;
            std::function<void()> job = take();
            ++running;
            --queued;
            if (job) {
                try {
                    job();
                } catch (...) {
                    // A job says how it failed through what it hands back.
                }
            }
            --running;
        }
    }

    static void grower(const std::shared_ptr<State>& state) {
        while (true) {
            state->grow.acquire();
            if (state->stopping) return;
            while (state->wants_thread()) start_thread(state);
        }
    }
};

Workers::Workers(size_t most, size_t ahead) : state_(std::make_shared<State>()) {
    state_->most = std::max<size_t>(most, 1);
    for (size_t i = 0; i < std::min(ahead, state_->most); ++i) State::start_thread(state_);
    std::thread([state = state_] { State::grower(state); }).detach();
}

Workers::~Workers() {
    state_->stopping = true;
    state_->drop_queued();
    // Enough for every thread, also one the grower is starting now.
    state_->ready.release(std::ptrdiff_t(state_->most + 1));
    state_->grow.release();
}

void Workers::run(std::function<void()> job) {
    if (state_->stopping) return;
    ++state_->queued;
    state_->push(std::move(job));
    state_->ready.release();
    if (state_->wants_thread()) state_->grow.release();
}

size_t Workers::queued() const { return state_->queued; }
size_t Workers::running() const { return state_->running; }
size_t Workers::threads() const { return state_->threads; }

namespace {

// Marks a body ended when its job goes: run, or dropped unrun at the end.
struct Ending {
    std::shared_ptr<std::atomic<bool>> ended;
    ~Ending() {
        if (!ended) return;
        ended->store(true);
        ended->notify_all();
    }
};

}  // namespace

Running Workers::start(std::function<void(std::stop_token)> body) {
    Running r;
    r.stop_ = std::stop_source();
    r.ended_ = std::make_shared<std::atomic<bool>>(false);
    auto ending = std::make_shared<Ending>();
    ending->ended = r.ended_;
    run([body = std::move(body), token = r.stop_.get_token(), ending = std::move(ending)] { body(token); });
    return r;
}

Running& Running::operator=(Running&& other) noexcept {
    if (this != &other) {
        end();
        stop_ = std::move(other.stop_);
        ended_ = std::move(other.ended_);
    }
    return *this;
}

void Running::end() {
    if (!ended_) return;
    stop_.request_stop();
    ended_->wait(false);
    ended_.reset();
}
