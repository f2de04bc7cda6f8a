// Linux side of the scenario programs: a private station for the run, peers
// started by posix_spawn of our own executable, scratch files in /tmp.
#include "conformance.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace conformance {

namespace {
std::string ownedStation;
std::string ownedScratch;

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

void removeTree(const std::string &dir)
{
    if (!dir.empty())
        nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string makeTempDir(const char *pattern)
{
    std::string name = pattern;
    if (!mkdtemp(&name[0])) {
        perror("conformance: mkdtemp");
        exit(3);
    }
    return name;
}
} // namespace

void initProcess(bool peer)
{
    // Every run has a station of its own, so that no window of another
    // program takes part (broadcasts reach every top-level window of a
    // station); peers inherit it through the environment.
    if (!peer) {
        ownedStation = makeTempDir("/tmp/za-conformance-station-XXXXXX");
        setenv("W32_STATION", ownedStation.c_str(), 1);
    }
}

void finishProcess()
{
    removeTree(ownedScratch);
    removeTree(ownedStation);
}

std::string scratchDir()
{
    if (ownedScratch.empty())
        ownedScratch = makeTempDir("/tmp/za-conformance-files-XXXXXX");
    return ownedScratch + "/";
}

bool startPeer(const std::vector<std::string> &args, Peer *peer)
{
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return false;
    self[length] = '\0';
    std::vector<std::string> all{self, "--peer"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // The peer writes nothing to the transcript: its standard output goes to
    // standard error.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    peer->id = pid;
    return true;
}

bool waitPeer(Peer *peer, int timeoutMs, int *exitCode, bool killOnTimeout)
{
    pid_t pid = static_cast<pid_t>(peer->id);
    for (int waited = 0;; ++waited) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        if (done < 0 || waited >= timeoutMs) {
            *exitCode = -1;
            if (killOnTimeout || done < 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            return false;
        }
        usleep(1000);
    }
}

void killPeer(Peer *peer)
{
    kill(static_cast<pid_t>(peer->id), SIGKILL);
}

} // namespace conformance
