/* rudovad: information about the Quorvane Vestral GPUs of this machine.
 *
 * Four functions with C linkage. The two document functions fill a caller-owned buffer with
 * compact JSON text and return one of the RUDOVAD_RESULT_ values below. The library may be called
 * from several threads; calls that touch the device list are serialised inside it. */
#ifndef RUDOVAD_H
#define RUDOVAD_H

/* Done: the buffer holds the NUL-terminated text. */
#define RUDOVAD_RESULT_DONE 0
/* No supported GPU found; the buffer is left zero-filled. */
#define RUDOVAD_RESULT_NO_GPU 1
/* The buffer is not larger than the text; the buffer is left zero-filled. */
#define RUDOVAD_RESULT_BUFFER_TOO_SMALL 2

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
