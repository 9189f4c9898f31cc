// An enumerator for the raw-COM test peers (IEnumPins, IEnumFilters) over a
// snapshot of items, each AddRef'ed for as long as the enumerator lives.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <utility>
#include <vector>

#include "support/peers/counted.h"

namespace support {

// Holds a vector of raw pointers and a cursor into it. The vector never changes after
// construction, so adding or removing items elsewhere does not disturb an enumeration under way.
template <class Enum, class Item>
class ItemEnum : public peers::Counted<Enum> {
public:
    explicit ItemEnum(std::vector<Item*> items, size_t position = 0) : m_items(std::move(items)), m_position(position) {
        for (Item* item : m_items) item->AddRef();
    }
    ItemEnum(const ItemEnum&) = delete;
    ItemEnum& operator=(const ItemEnum&) = delete;

    STDMETHODIMP Next(ULONG count, Item** out, ULONG* fetched) override {
        if (!out) return E_POINTER;
        ULONG n = 0;
        // With 3 items and the cursor at 2, Next(2) hands out one referenced item, sets fetched to
        // 1 and returns S_FALSE.
        while (n < count && m_position < m_items.size()) {
            out[n] = m_items[m_position++];
            out[n]->AddRef();
            ++n;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        m_position += count;
        // Landing exactly on the end still counts as success; with 3 items and the cursor at 2,
        // Skip(1) gives S_OK and Skip(5) stops at 3 with S_FALSE.
        if (m_position > m_items.size()) {
            m_position = m_items.size();
            return S_FALSE;
        }
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        m_position = 0;
        return S_OK;
    }
    // The constructor takes its own reference on each item, so the copy starts at the same
    // position and outlives this one.
    STDMETHODIMP Clone(Enum** out) override {
        if (!out) return E_POINTER;
        *out = new ItemEnum(m_items, m_position);
        return S_OK;
    }

private:
    // Only through Release.
    ~ItemEnum() override {
        for (Item* item : m_items) item->Release();
    }

    std::vector<Item*> m_items;
    size_t m_position;
};

}  // namespace support
