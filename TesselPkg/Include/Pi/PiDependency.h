// Dependency expression opcodes. The early phase uses PUSH, AND, OR, NOT,
// TRUE, FALSE and END; BEFORE, AFTER and SOR belong to the driver phase only.
#pragma once

#define EFI_DEP_BEFORE 0x00
#define EFI_DEP_AFTER 0x01
#define EFI_DEP_PUSH 0x02
#define EFI_DEP_AND 0x03
#define EFI_DEP_OR 0x04
#define EFI_DEP_NOT 0x05
#define EFI_DEP_TRUE 0x06
#define EFI_DEP_FALSE 0x07
#define EFI_DEP_END 0x08
#define EFI_DEP_SOR 0x09

// PUSH carries its GUID in the 16 bytes behind the opcode.
#define EFI_DEP_PUSH_SIZE 17
