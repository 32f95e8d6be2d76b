/* rudovad: information about the Quorvane Vestral GPUs of this machine.
 *
 * Four functions with C linkage. The two document functions fill a caller-owned buffer with
 * compact JSON text and return 0 (done, NUL-terminated), 1 (no supported GPU found, buffer left
 * zero-filled) or 2 (buffer not larger than the text, buffer left zero-filled). The library may
 * be called from several threads; calls that touch the device list are serialised inside it. */
#ifndef RUDOVAD_H
#define RUDOVAD_H

#ifdef __cplusplus
extern "C" {
#endif

/* The calling protocol's version, "1.0.2". Touches no state. */
const char* idev_protocol_version(void);

/* The vendor short name of the first GPU found ("qorv"), or NULL when there is none. */
const char* idev_get_vendor_name(void);

/* The information document: an array with one object per GPU. */
int idev_get_info(char* buf, unsigned int len);

/* The device summary: an array with one short object per GPU, from a fresh discovery. */
int idev_get_device(char* buf, unsigned int len);

#ifdef __cplusplus
}
#endif

#endif /* RUDOVAD_H */
