// The typed members of both phases' token services, over a phase's raw
// workers. Phase supplies, as static members:
//   VOID *Get(UINTN TokenNumber, UINTN Size)   Size 0 for a pointer token
//   UINTN Size(UINTN TokenNumber)
//   UINTN ExToNumber(const EFI_GUID *Guid, UINTN ExTokenNumber)
//   EFI_STATUS Set(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsPointer)
//   EFI_STATUS SetByGuid(UINTN ExTokenNumber, const EFI_GUID *Guid, VOID *Data, UINTN *Size, BOOLEAN IsPointer)
#pragma once

#include <Uefi.h>

#include <Library/BaseMemoryLib.h>

template <typename Phase>
struct ConfigDbAccessors {
  // A token's bytes may lie unaligned in its database: read out, and 0
  // for a token the phase does not have.
  template <typename T>
  static T Read(UINTN TokenNumber) {
    const VOID *At = Phase::Get(TokenNumber, sizeof(T));
    T Value = 0;
    if (At != NULL) {
      MemCopy(&Value, At, sizeof(T));
    }
    return Value;
  }
  template <typename T>
  static T ReadEx(const EFI_GUID *Guid, UINTN ExTokenNumber) {
    return Read<T>(Phase::ExToNumber(Guid, ExTokenNumber));
  }
  template <typename T>
  static EFI_STATUS Write(UINTN TokenNumber, T Value) {
    UINTN Size = sizeof(T);
    return Phase::Set(TokenNumber, &Value, &Size, FALSE);
  }
  template <typename T>
  static EFI_STATUS WriteEx(const EFI_GUID *Guid, UINTN ExTokenNumber, T Value) {
    UINTN Size = sizeof(T);
    return Phase::SetByGuid(ExTokenNumber, Guid, &Value, &Size, FALSE);
  }

  static UINT8 EFIAPI Get8(UINTN T) { return Read<UINT8>(T); }
  static UINT16 EFIAPI Get16(UINTN T) { return Read<UINT16>(T); }
  static UINT32 EFIAPI Get32(UINTN T) { return Read<UINT32>(T); }
  static UINT64 EFIAPI Get64(UINTN T) { return Read<UINT64>(T); }
  static VOID *EFIAPI GetPtr(UINTN T) { return Phase::Get(T, 0); }
  static BOOLEAN EFIAPI GetBool(UINTN T) { return Read<UINT8>(T) != 0 ? TRUE : FALSE; }
  static UINTN EFIAPI GetSize(UINTN T) { return Phase::Size(T); }
  static UINT8 EFIAPI Get8Ex(const EFI_GUID *G, UINTN T) { return ReadEx<UINT8>(G, T); }
  static UINT16 EFIAPI Get16Ex(const EFI_GUID *G, UINTN T) { return ReadEx<UINT16>(G, T); }
  static UINT32 EFIAPI Get32Ex(const EFI_GUID *G, UINTN T) { return ReadEx<UINT32>(G, T); }
  static UINT64 EFIAPI Get64Ex(const EFI_GUID *G, UINTN T) { return ReadEx<UINT64>(G, T); }
  static VOID *EFIAPI GetPtrEx(const EFI_GUID *G, UINTN T) { return Phase::Get(Phase::ExToNumber(G, T), 0); }
  static BOOLEAN EFIAPI GetBoolEx(const EFI_GUID *G, UINTN T) { return ReadEx<UINT8>(G, T) != 0 ? TRUE : FALSE; }
  static UINTN EFIAPI GetSizeEx(const EFI_GUID *G, UINTN T) { return Phase::Size(Phase::ExToNumber(G, T)); }
  static EFI_STATUS EFIAPI Set8(UINTN T, UINT8 V) { return Write(T, V); }
  static EFI_STATUS EFIAPI Set16(UINTN T, UINT16 V) { return Write(T, V); }
  static EFI_STATUS EFIAPI Set32(UINTN T, UINT32 V) { return Write(T, V); }
  static EFI_STATUS EFIAPI Set64(UINTN T, UINT64 V) { return Write(T, V); }
  static EFI_STATUS EFIAPI SetPtr(UINTN T, UINTN *Size, VOID *Buffer) {
    if (Size == NULL || (Buffer == NULL && *Size != 0)) {
      return EFI_INVALID_PARAMETER;
    }
    return Phase::Set(T, Buffer, Size, TRUE);
  }
  static EFI_STATUS EFIAPI SetBool(UINTN T, BOOLEAN V) { return Write<UINT8>(T, V ? 1 : 0); }
  static EFI_STATUS EFIAPI Set8Ex(const EFI_GUID *G, UINTN T, UINT8 V) { return WriteEx(G, T, V); }
  static EFI_STATUS EFIAPI Set16Ex(const EFI_GUID *G, UINTN T, UINT16 V) { return WriteEx(G, T, V); }
  static EFI_STATUS EFIAPI Set32Ex(const EFI_GUID *G, UINTN T, UINT32 V) { return WriteEx(G, T, V); }
  static EFI_STATUS EFIAPI Set64Ex(const EFI_GUID *G, UINTN T, UINT64 V) { return WriteEx(G, T, V); }
  static EFI_STATUS EFIAPI SetPtrEx(const EFI_GUID *G, UINTN T, UINTN *Size, VOID *Buffer) {
    if (Size == NULL || (Buffer == NULL && *Size != 0)) {
      return EFI_INVALID_PARAMETER;
    }
    return Phase::SetByGuid(T, G, Buffer, Size, TRUE);
  }
  static EFI_STATUS EFIAPI SetBoolEx(const EFI_GUID *G, UINTN T, BOOLEAN V) { return WriteEx<UINT8>(G, T, V ? 1 : 0); }
};
