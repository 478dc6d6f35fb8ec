// The fake host's file system: absolute paths to file contents or folders, in memory.

export type Entry = { kind: 'file'; data: Uint8Array; size: number; mtime: number } | { kind: 'dir'; mtime: number };

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export class VirtualFs {
  private entries = new Map<string, Entry>([['/', { kind: 'dir', mtime: 0 }]]);
  private clock = 1;

  private static parent(path: string): string {
    const i = path.lastIndexOf('/');
    return i <= 0 ? '/' : path.slice(0, i);
  }

  get(path: string): Entry | undefined {
    return this.entries.get(path);
  }

  exists(path: string): boolean {
    return this.entries.has(path);
  }

  /** Creates a folder and every missing folder above it. */
  mkdirp(path: string): void {
    if (path === '/' || this.entries.get(path)?.kind === 'dir') return;
    if (this.entries.get(path)?.kind === 'file') throw new Error(`File exists (os error 17): ${path}`);
    this.mkdirp(VirtualFs.parent(path));
    this.entries.set(path, { kind: 'dir', mtime: this.clock++ });
  }

  mkdir(path: string): void {
    if (this.entries.has(path)) throw new Error(`File exists (os error 17): ${path}`);
    if (this.entries.get(VirtualFs.parent(path))?.kind !== 'dir') throw new Error(`No such file or directory (os error 2): ${path}`);
    this.entries.set(path, { kind: 'dir', mtime: this.clock++ });
  }

  /** Writes a file; with `parents` the folders above it are created as needed (for test set-up). */
  write(path: string, data: string | Uint8Array, parents = false): void {
    if (parents) this.mkdirp(VirtualFs.parent(path));
    if (this.entries.get(VirtualFs.parent(path))?.kind !== 'dir') throw new Error(`No such file or directory (os error 2): ${path}`);
    if (this.entries.get(path)?.kind === 'dir') throw new Error(`Is a directory (os error 21): ${path}`);
    const bytes = typeof data === 'string' ? encoder.encode(data) : new Uint8Array(data);
    this.entries.set(path, { kind: 'file', data: bytes, size: bytes.length, mtime: this.clock++ });
  }

  /** A file of `size` bytes without contents in memory (model files); reading it gives zeros. */
  allocate(path: string, size: number, parents = true): void {
    this.write(path, new Uint8Array(0), parents);
    const entry = this.entries.get(path) as Extract<Entry, { kind: 'file' }>;
    entry.size = size;
  }

  read(path: string): Uint8Array {
    const entry = this.entries.get(path);
    if (!entry) throw new Error(`No such file or directory (os error 2): ${path}`);
    if (entry.kind !== 'file') throw new Error(`Is a directory (os error 21): ${path}`);
    if (entry.data.length !== entry.size) entry.data = new Uint8Array(entry.size);
    return entry.data;
  }

  readText(path: string): string {
    return decoder.decode(this.read(path));
  }

  remove(path: string, recursive = false): void {
    const entry = this.entries.get(path);
    if (!entry) throw new Error(`No such file or directory (os error 2): ${path}`);
    const below = [...this.entries.keys()].filter((p) => p.startsWith(path + '/'));
    if (entry.kind === 'dir' && below.length > 0 && !recursive) throw new Error(`Directory not empty (os error 39): ${path}`);
    for (const p of below) this.entries.delete(p);
    this.entries.delete(path);
  }

  /** Paths of every file, sorted (for assertions). */
  files(): string[] {
    return [...this.entries].filter(([, e]) => e.kind === 'file').map(([p]) => p).sort();
  }

  /** Paths of every folder, sorted. */
  dirs(): string[] {
    return [...this.entries].filter(([, e]) => e.kind === 'dir').map(([p]) => p).sort();
  }
}
