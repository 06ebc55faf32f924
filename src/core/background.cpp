#include "background.h"

namespace vexmir {

namespace {
// Enough for a survey, a connection, a pairing and the audio route at once, each possibly
// sitting out a time-out.
constexpr int BACKGROUND_THREADS = 8;
}  // namespace

QThreadPool& background_pool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(BACKGROUND_THREADS);
        return p;
    }();
    return *pool;
}

}  // namespace vexmir
