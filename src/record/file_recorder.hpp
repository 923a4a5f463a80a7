// The life of a recorder that writes one file (raw, hash, gif, one png): refreshes go
// to take() until the run ends; finish() lets the format write what is left
// (write_end()) and then commits the file into place; abort(), or destroying an
// unfinished recorder, discards it. After either, nothing more is written.
#pragma once

#include <filesystem>
#include <string_view>

#include "record/output_file.hpp"
#include "record/recorder.hpp"

namespace echocube::record {

class FileRecorder : public Recorder {
public:
    ~FileRecorder() override { abort(); }

    void refresh(const machine::Refresh& refresh) final {
        if (!done_) take(refresh);
    }
    void finish() final {
        if (done_) return;
        write_end();
        file_.commit();
        done_ = true;
    }
    void abort() final {
        done_ = true;
        stop_writing();
        file_.discard();
    }

protected:
    // Opens OUT as OutputFile does (its temporary name ending in `suffix`).
    FileRecorder(const std::filesystem::path& out, const RecordOptions& options, std::string_view suffix = {})
        : file_(out, suffix, options.other_run) {}

    virtual void take(const machine::Refresh& refresh) = 0;
    virtual void write_end() {}
    // Ends any writing that goes on beside the caller (a writer thread), before the
    // file is discarded: nothing may write to it once it is closed. A format with
    // such a thread also ends it in its own destructor, which runs before this
    // class's.
    virtual void stop_writing() {}

    OutputFile file_;

private:
    bool done_ = false;
};

}  // namespace echocube::record
