// The storage dump: one line per item, for the user to inspect a storage.

#include "platform/console.h"
#include "storage/is.h"

void is_dump(const is_slot* slot) {
    vm_handle blk = slot->current;
    int index = slot->index;
    int block_no = 0;
    if (!blk) {
        con_print("\n");
        return;
    }
    uint8_t buf[IS_LOOKUP_BYTES];
    const uint8_t* mem = vm_address(blk);
    for (;;) {
        is_item it = is_read_item(mem, index);
        char name[13];
        std::memcpy(name, it.name, 12);
        name[12] = '\0';
        con_printf("\nblock %5d index %5d type %5d name %10s  ", block_no, index, it.type, name);
        if (it.type == T_IS_END) {
            con_print("END IS\n");
            return;
        }
        if (it.type == T_IS_BLK && index >= IS_FORWARD_LINK) {
            con_print("IS BLK");
            vm_handle next = is_link_of(it);
            if (!next) { // a storage without an end item ends with its chain
                con_print("\n");
                return;
            }
            blk = next;
            index = 0;
            ++block_no;
            mem = vm_address(blk);
            continue;
        }
        switch (it.type) {
        case T_FLOAT:
        case T_BFLOAT: con_printf("%f", static_cast<double>(val_f32(it.value))); break;
        case T_DOUBLE:
        case T_BDOUBLE: con_printf("%f", val_f64(it.value)); break;
        case T_INT:
        case T_BINT: con_printf("%d", val_i16(it.value)); break;
        case T_LONG:
        case T_BLONG: con_printf("%d", val_i32(it.value)); break;
        case T_CHAR: con_printf("%c", val_char(it.value)); break;
        case T_STR:
        case T_BSTR: {
            vm_handle h;
            uint16_t off;
            is_string_ref(it, &h, &off);
            get_item_string(it.type, h, off, buf);
            if (it.type == T_STR) con_printf("%s", reinterpret_cast<const char*>(buf + 2));
            else {
                uint16_t len;
                std::memcpy(&len, buf, 2);
                con_printf("BSTR %d", len);
            }
            mem = vm_address(blk); // fetching the string may have moved the block's page
            break;
        }
        case T_SGROUP: con_print("START GROUP"); break;
        case T_EGROUP: con_print("END GROUP"); break;
        case T_IS_BLK: con_print("IS BLK"); break;
        default: con_print("***UNKNOWN FIELD***"); break;
        }
        ++index;
    }
}
