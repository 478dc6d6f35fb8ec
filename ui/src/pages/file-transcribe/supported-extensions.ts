// The media files the page takes, in the order the picker and the empty list show them.
export const SUPPORTED_EXTENSIONS = ['mp3', 'wav', 'aac', 'flac', 'm4a', 'mp4'] as const;
