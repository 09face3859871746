// Databases as users make them: written and read by the sqlite3 command-line tool, never by
// our DAO layer.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace sqlitecli {

// Runs `sqlite3 [options] file` with `input` on its standard input; its standard output, and
// whether it ended with status 0.
inline bool Run(const std::string& file, const std::string& input, std::string& output,
                const std::vector<std::string>& options = {}) {
    int in[2];
    int out[2];
    if (pipe(in) != 0) return false;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    std::vector<std::string> args = {"sqlite3", "-bail", "-batch"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(file);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execvp("sqlite3", argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    // The scripts are small: the tool reads them whole before its output can fill the pipe.
    const char* p = input.data();
    size_t left = input.size();
    while (left > 0) {
        const ssize_t n = write(in[1], p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    close(in[1]);
    output.clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs an SQL script on the file (made when missing); false when the tool failed.
inline bool Script(const std::string& file, const std::string& sql) {
    std::string ignored;
    return Run(file, sql, ignored);
}

// The rows of a query, one text per row with "|" between values and "<null>" for NULL;
// {"<failed>"} when the tool failed.
inline std::vector<std::string> Rows(const std::string& file, const std::string& query) {
    std::string text;
    if (!Run(file, query + ";\n", text,
             {"-readonly", "-noheader", "-nullvalue", "<null>", "-separator", "|"})) {
        return {"<failed>"};
    }
    std::vector<std::string> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    return rows;
}

}  // namespace sqlitecli
