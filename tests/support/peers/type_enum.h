// IEnumMediaTypes over a fixed list of types, each handed out as a copy on
// the task allocator.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <vector>

#include "support/peers/counted.h"
#include "support/peers/media_type.h"

namespace peers {

class TypeEnum : public Counted<IEnumMediaTypes> {
public:
    // Takes over the copies.
    explicit TypeEnum(std::vector<AM_MEDIA_TYPE*> types, size_t pos = 0);
    explicit TypeEnum(const std::vector<Type>& types);
    STDMETHODIMP Next(ULONG n, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG n) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** out) override;

private:
    ~TypeEnum() override;
    std::vector<AM_MEDIA_TYPE*> m_types;
    size_t m_pos;
};

}  // namespace peers
