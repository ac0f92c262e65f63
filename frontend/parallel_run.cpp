/*
 * Encodes operands on several threads while the calling thread prints their messages. Workers draw
 * task indexes from a shared queue, run each task with its messages going to a private buffer, and
 * store the outcome under the lock. The caller waits for the outcomes in index order, so output
 * never mixes, then joins the workers before the queue goes away.
 */
#include "frontend/parallel_run.h"

#include <sched.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "frontend/interrupt.h"
#include "frontend/messages.h"

namespace trellic {

namespace {

struct task_outcome {
    bool done = false;
    int result = 1;
    std::string lines;  // everything the task printed
};

class job_queue {
public:
    job_queue(const program_options &opt, const std::vector<operand_task> &tasks)
        : opt_(opt), tasks_(tasks), outcomes_(tasks.size()) {}

    // Takes tasks in order until there are none left or a signal came.
    void work() {
        for (;;) {
            size_t i;
            {
                std::lock_guard<std::mutex> guard(lock_);
                // Both reasons to stop are tested under the lock, so next_ no longer moves once
                // closed_ is set: after a signal each worker stops here too.
                if (next_ == tasks_.size() || interrupt_signal() != 0) {
                    closed_ = true;
                    changed_.notify_all();
                    return;
                }
                i = next_++;
            }
            task_outcome outcome;
            outcome.result = run_collected(tasks_[i], &outcome.lines);
            outcome.done = true;
            // The encoding above runs without the lock; it is taken again only to hand over the
            // finished outcome and wake the printer.
            std::lock_guard<std::mutex> guard(lock_);
            outcomes_[i] = std::move(outcome);
            changed_.notify_all();
        }
    }

    // Prints the tasks' lines in order as they finish; stops at the first
    // task that was never started. Returns the number of failed tasks.
    int32_t print_in_order() {
        int32_t failed = 0;
        for (size_t i = 0; i < tasks_.size(); ++i) {
            std::unique_lock<std::mutex> guard(lock_);
            // An index below next_ has been handed out and will finish, so it is waited for even
            // when closed_. If a signal comes after 3 of 5 tasks were started, 0 to 2 are printed
            // and index 3 ends the loop.
            changed_.wait(guard, [&] { return outcomes_[i].done || (closed_ && i >= next_); });
            if (!outcomes_[i].done) break;
            const std::string lines = std::move(outcomes_[i].lines);
            failed += outcomes_[i].result;
            // Writing happens outside the lock, so a slow stderr does not hold up the workers.
            guard.unlock();
            std::fwrite(lines.data(), 1, lines.size(), stderr);
            std::fflush(stderr);
        }
        return failed;
    }

private:
    int run_collected(const operand_task &task, std::string *lines) {
        char *text = nullptr;
        size_t length = 0;
        FILE *buffer = open_memstream(&text, &length);
        int result;
        {
            // If no buffer could be opened, the lines go straight to stderr, possibly between
            // those of other tasks, and `lines` stays empty.
            message_scope scope(buffer ? buffer : stderr);
            result = process_operand(opt_, task);
        }
        if (buffer) {
            std::fclose(buffer);
            lines->assign(text, length);
            std::free(text);
        }
        return result;
    }

    const program_options &opt_;
    const std::vector<operand_task> &tasks_;
    std::vector<task_outcome> outcomes_;
    // Guards outcomes_, next_ and closed_.
    std::mutex lock_;
    std::condition_variable changed_;
    size_t next_ = 0;
    bool closed_ = false;  // a worker found nothing more to start
};

}  // namespace

int32_t run_in_parallel(const program_options &opt, const std::vector<operand_task> &tasks, int32_t jobs) {
    job_queue queue(opt, tasks);
    std::vector<std::thread> workers;
    for (int32_t k = 0; k < jobs; ++k) {
        try {
            workers.emplace_back([&queue] { queue.work(); });
        } catch (const std::system_error &) {
            break;  // as many as the system gives
        }
    }
    if (workers.empty()) queue.work();  // no thread at all: one after another here
    const int32_t failed = queue.print_in_order();
    // The threads hold a reference to queue, and destroying a std::thread that was not joined ends
    // the program.
    for (std::thread &worker : workers) worker.join();
    return failed;
}

int32_t processor_count() {
    cpu_set_t set;
    // Counts the processors this thread is allowed on: 2 when it is bound to 2 of 8. The fallback
    // may report 0 for unknown, which becomes 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int32_t>(hardware) : 1;
}

}  // namespace trellic
