// The watchers of a backend's arrivals and removals, by id. Callbacks may add
// or remove watchers while they run: a watcher removed meanwhile is skipped,
// and each call gets its own copy of the watcher, so removing it cannot pull
// the callback from under its feet.
#pragma once

#include <map>
#include <utility>
#include <vector>

namespace platform {

template <typename Watcher>
class Watchers {
public:
    int add(Watcher watcher)
    {
        int id = nextId_++;
        list_[id] = std::move(watcher);
        return id;
    }
    void remove(int id) { list_.erase(id); }
    bool contains(int id) const { return list_.count(id) != 0; }

    // Calls fn(watcher) for every watcher there now for which keep(watcher) holds.
    template <typename Fn, typename Keep>
    void forEach(Fn fn, Keep keep)
    {
        std::vector<int> ids;
        for (const auto& entry : list_)
            ids.push_back(entry.first);
        for (int id : ids) {
            auto it = list_.find(id);
            if (it == list_.end() || !keep(it->second))
                continue;
            Watcher copy = it->second;
            fn(copy);
        }
    }
    template <typename Fn>
    void forEach(Fn fn)
    {
        forEach(fn, [](const Watcher&) { return true; });
    }
    // Calls fn(watcher) for watcher id if it is still there.
    template <typename Fn>
    void forOne(int id, Fn fn)
    {
        auto it = list_.find(id);
        if (it == list_.end())
            return;
        Watcher copy = it->second;
        fn(copy);
    }

private:
    int nextId_ = 1;
    std::map<int, Watcher> list_;
};

} // namespace platform
