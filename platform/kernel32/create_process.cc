// Processes started by command line. The programs are the system's own that the simulation
// models (platform/kernel32/system_programs.h); each runs on a thread of its own, and its process
// and thread handles are signalled when its main returns.
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/object.h"
#include "platform/core/trace.h"
#include "platform/kernel32/system_programs.h"

namespace platform {
namespace {

// What the process and thread handles of one started program share.
class Run {
  public:
    // Stores the code and sets the flag under the lock, then notifies after releasing it. A waiter
    // that checks its predicate after this sees ended_ true, so a wait that starts after the
    // program has ended returns at once.
    void end(DWORD code) {
        {
            std::lock_guard guard(lock_);
            exit_code_ = code;
            ended_ = true;
        }
        changed_.notify_all();
    }
    // Without a deadline this blocks until end and returns true. Otherwise it returns false if the
    // deadline passes first. The predicate also absorbs spurious wakeups.
    bool wait(Waitable::Deadline until) {
        std::unique_lock guard(lock_);
        auto ended = [this] { return ended_; };
        if (!until) {
            changed_.wait(guard, ended);
            return true;
        }
        return changed_.wait_until(guard, *until, ended);
    }
    // Reports STILL_ACTIVE until end has run, then the value the program's main returned.
    DWORD exit_code() {
        std::lock_guard guard(lock_);
        return ended_ ? exit_code_ : STILL_ACTIVE;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool ended_ = false;
    DWORD exit_code_ = STILL_ACTIVE;
};

// Holds the same Run as the ThreadHandle and the detached program thread. The shared_ptr keeps
// that Run alive until the last of the three lets go.
class ProcessHandle : public Waitable {
  public:
    explicit ProcessHandle(std::shared_ptr<Run> run) : run_(std::move(run)) {}
    bool wait(Deadline until) override { return run_->wait(until); }
    DWORD exit_code() { return run_->exit_code(); }

  private:
    std::shared_ptr<Run> run_;
};

// The program's one thread, which ends with it.
class ThreadHandle : public Waitable {
  public:
    explicit ThreadHandle(std::shared_ptr<Run> run) : run_(std::move(run)) {}
    bool wait(Deadline until) override { return run_->wait(until); }

  private:
    std::shared_ptr<Run> run_;
};

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The command line's words as a program's C runtime splits them: blanks separate words, double
// quotes group.
std::vector<std::string> split_command_line(const std::string& line) {
    // Backslashes get no special treatment here. A quote starts or continues a word even when
    // nothing follows it. For example, a "b c" "" gives the words a, b c and an empty word, and
    // ab"c d" gives the single word abc d.
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

// The system's programs, by lower-cased name.
struct Programs {
    std::mutex lock;
    std::map<std::string, ProgramMain> mains;
};

Programs& programs() {
    // Allocated once and never destroyed, so it stays valid for program threads that are still
    // running at exit.
    static Programs* instance = new Programs;
    return *instance;
}

std::string folded(const std::string& name) {
    std::string lower;
    // Goes through unsigned char because std::tolower is undefined for negative char values. Only
    // the bytes that the C locale folds are lowered.
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

DWORD next_id() {
    // Processes and threads draw from one counter, starting at 0x1000 and stepping by 4. The first
    // call to CreateProcessA therefore gets process 0x1000 and thread 0x1004. Because the counter
    // is atomic, concurrent calls never receive the same id.
    static std::atomic<DWORD> id{0x1000};
    return id.fetch_add(4);
}

}  // namespace

void register_system_program(const std::string& name, ProgramMain main) {
    auto& p = programs();
    std::lock_guard guard(p.lock);
    // Registering a name again replaces the earlier main for that folded name.
    p.mains[folded(name)] = main;
}

ProgramMain find_system_program(const std::string& name) {
    auto& p = programs();
    std::lock_guard guard(p.lock);
    // Matching is case-insensitive, so "PING" and "ping" find the same main. An unknown name
    // yields null.
    auto found = p.mains.find(folded(name));
    return found == p.mains.end() ? nullptr : found->second;
}

}  // namespace platform

using namespace platform;

extern "C" BOOL WINAPI CreateProcessA(LPCSTR application_name, LPSTR command_line,
                                      LPSECURITY_ATTRIBUTES process_attributes,
                                      LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                      DWORD creation_flags, LPVOID environment,
                                      LPCSTR current_directory, LPSTARTUPINFOA startup_info,
                                      LPPROCESS_INFORMATION process_information) {
    (void)process_attributes, (void)thread_attributes, (void)environment;
    TRACE("kernel32", "CreateProcessA(\"%s\", \"%s\", %d, %#x, \"%s\")",
          application_name ? application_name : "(null)", command_line ? command_line : "(null)",
          inherit_handles, creation_flags, current_directory ? current_directory : "(null)");
    if ((!application_name && !command_line) || !startup_info || !process_information)
        return fail(ERROR_INVALID_PARAMETER);
    // With a null command line, splitting an empty string gives no words.
    std::vector<std::string> words = split_command_line(command_line ? command_line : "");
    // Without an application name the command line's first word names the program.
    const std::string program = application_name ? application_name : words.empty() ? "" : words[0];
    // The first word is dropped even when application_name names the program. So "ping" with
    // command line "ping -n 1" passes {"-n", "1"} to the program.
    if (!words.empty()) words.erase(words.begin());
    const ProgramMain program_main = find_system_program(program);
    if (!program_main) {
        TRACE("kernel32", "no program \"%s\" on this machine", program.c_str());
        return fail(ERROR_FILE_NOT_FOUND);
    }
    auto run = std::make_shared<Run>();
    // The program starts before its handles exist and may end first. Run keeps ended_ set, so
    // later waits still return at once. Detaching lets this call return while the program runs.
    std::thread([run, program_main, arguments = std::move(words)] {
        run->end(program_main(arguments));
    }).detach();
    process_information->hProcess = handle_insert(std::make_shared<ProcessHandle>(run));
    process_information->hThread = handle_insert(std::make_shared<ThreadHandle>(run));
    process_information->dwProcessId = next_id();
    process_information->dwThreadId = next_id();
    return TRUE;
}

extern "C" BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
    TRACE("kernel32", "GetExitCodeProcess(%p, %p)", process, static_cast<void*>(exit_code));
    // A handle that handle_get does not yield as a ProcessHandle gives FALSE here. A thread handle
    // is one such case.
    auto handle = handle_get<ProcessHandle>(process);
    if (!handle) return FALSE;
    if (!exit_code) return fail(ERROR_INVALID_PARAMETER);
    *exit_code = handle->exit_code();
    return TRUE;
}
