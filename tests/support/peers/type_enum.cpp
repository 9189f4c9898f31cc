/*
 * Walks a list of media types that it owns, handing out copies so that callers free theirs
 * independently.
 */
#include "support/peers/type_enum.h"

namespace peers {

TypeEnum::TypeEnum(std::vector<AM_MEDIA_TYPE*> types, size_t pos) : m_types(std::move(types)), m_pos(pos) {}

TypeEnum::TypeEnum(const std::vector<Type>& types) : m_pos(0) {
    for (const Type& t : types) m_types.push_back(t.Allocate());
}

TypeEnum::~TypeEnum() {
    for (AM_MEDIA_TYPE* t : m_types) FreeType(t);
}

STDMETHODIMP TypeEnum::Next(ULONG n, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types) return E_POINTER;
    ULONG got = 0;
    while (got < n && m_pos < m_types.size()) types[got++] = CopyType(*m_types[m_pos++]);
    if (fetched) *fetched = got;
    // With three types and the position at 2, Next(5) hands out one and answers S_FALSE.
    return got == n ? S_OK : S_FALSE;
}

STDMETHODIMP TypeEnum::Skip(ULONG n) {
    m_pos += n;
    // Stopping exactly at the end is still S_OK; going past it is held at the end.
    if (m_pos > m_types.size()) {
        m_pos = m_types.size();
        return S_FALSE;
    }
    return S_OK;
}

STDMETHODIMP TypeEnum::Reset() {
    m_pos = 0;
    return S_OK;
}

STDMETHODIMP TypeEnum::Clone(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    std::vector<AM_MEDIA_TYPE*> copies;
    // Copied in depth, since each enumerator frees its own list when destroyed.
    for (AM_MEDIA_TYPE* t : m_types) copies.push_back(CopyType(*t));
    *out = new TypeEnum(std::move(copies), m_pos);
    return S_OK;
}

}  // namespace peers
