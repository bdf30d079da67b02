// The sizes of what one entry of the Blocker's table takes, compiled (not
// run) for each target by bench/entry-layout, which reads them from the
// assembly: the table's node (the key and the shared pointer with the
// tree's links) and the block that std::make_shared makes for the entry
// (its counts and the ManagedAddress).
#include <map>
#include <memory>

#include "blocker/EntryTable.h"

using Node = std::_Rb_tree_node<ostra::EntryTable::Entries::value_type>;
using Block = std::_Sp_counted_ptr_inplace<ostra::ManagedAddress, std::allocator<void>,
                                           __gnu_cxx::__default_lock_policy>;

extern "C" const unsigned ostraEntryLayout[] = {
    sizeof(Node), sizeof(Block), sizeof(ostra::ManagedAddress), sizeof(ostra::CanonicalText),
    sizeof(void*)};
