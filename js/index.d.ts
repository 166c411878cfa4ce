// Types of the mqxreduce package (ES module and CommonJS entries alike).

/** An ImageData, or any object of its shape: RGBA bytes, rows top first. */
export interface RGBAImage {
  readonly data: Uint8ClampedArray | Uint8Array;
  readonly width: number;
  readonly height: number;
}

/** An image of palette indexes, as reduce() and remap() give it. */
export interface IndexedImage {
  width: number;
  height: number;
  /** RGBA bytes, 4 per entry, 1 to 256 entries. */
  palette: Uint8Array;
  /** One index per pixel, width * height bytes, rows top first. */
  indexes: Uint8Array;
  /** The first entry of alpha 0, or -1. */
  transparentIndex: number;
}

/** A color: '#rrggbb', '#rrggbbaa', [r, g, b], [r, g, b, a] or 0xRRGGBB (opaque). */
export type Color = string | number | readonly [number, number, number] | readonly [number, number, number, number];

/** A palette: RGBA bytes (4 per entry), a list of colors (1 to 256), or the name of one of namedPalettes(). */
export type PaletteInput = Uint8Array | Uint8ClampedArray | readonly Color[] | string;

export type Dither = 'fs' | 'ordered' | 'none';

export interface Progress {
  stage: 'palette' | 'remap';
  done: number;
  total: number;
}

export interface RemapOptions {
  /** 'fs' (selective Floyd-Steinberg, the default), 'ordered' (4x4) or 'none'. */
  dither?: Dither;
  /** Called before and after the palette and after each resumable call. */
  onProgress?: (progress: Progress) => void;
}

export interface PaletteOptions {
  /** 'refine' (the default: the library's palette stage) or 'library' (threshold clustering). */
  mode?: 'refine' | 'library';
  /** refine only: alpha below this becomes transparent, the rest opaque (0 to 256). */
  alphaThreshold?: number;
  /** refine only: the dither the palette serves; 'fs' (the default) tunes it for diffusion. */
  dither?: Dither;
}

export interface ReduceOptions extends RemapOptions, PaletteOptions {}

export interface LoadOptions {
  /** The SIMD128 module (true), the plain one (false), or by feature detection (undefined). */
  simd?: boolean;
  /** The chosen module's bytes, URL, Response or compiled module, instead of the package's file. */
  wasm?: BufferSource | URL | string | Response | WebAssembly.Module;
  /** A cap on the module's memory in bytes, at least 16 MiB (the modules grow to 2 GiB at most). */
  maximumMemory?: number;
}

/** The library's exports as they are: pointers and sizes are 32-bit integers into `memory`. */
export interface RawExports {
  malloc(bytes: number): number;
  free(pointer: number): void;
  mqxVersion(): number;
  mqxCountRGB(pixels: number, count: number): number;
  mqxSamplingRGB(pixels: number, colors: number, counts: number, count: number): number;
  mqxReduceColor(colors: number, weights: number, maxColors: number, threshold: number, entryCount: number): number;
  mqxDitherImage(pixels: number, width: number, height: number, palette: number, paletteLength: number, start: number): number;
  mqxBayer4Image(pixels: number, width: number, height: number, palette: number, paletteLength: number, start: number): number;
  mqxGetPalette(pixels: number, count: number, palette: number): number;
  mqxSearchARGB(pixels: number, width: number, height: number, low: number, high: number): number;
  mqxStretch(src: number, srcWidth: number, srcHeight: number, dst: number, dstWidth: number, dstHeight: number): number;
  VRAMCopyPalMode(src: number, dst: number, width: number, height: number, palette: number, paletteLength: number): number;
  VRAMCountColor(src: number, width: number, height: number): number;
  VRAMGetPalette(src: number, width: number, height: number, palette: number): number;
  VRAMCountPalette(src: number, width: number, height: number, counts: number): number;
  /** Returns 0 in these modules: they have no file system (see mqxEncodeBMP). */
  VRAMSaveFileBMPW(path: number, src: number, width: number, height: number, colorTable: number, bitsPerPixel: number): number;
  mqxMakePalette(pixels: number, width: number, height: number, maxColors: number, flags: number, palette: number): number;
  mqxRemapIndexes(pixels: number, width: number, height: number, palette: number, paletteLength: number,
    mode: number, indexes: number, start: number, budget: number): number;
  mqxEncodeBMP(src: number, width: number, height: number, colorTable: number, bitsPerPixel: number,
    out: number, outCapacity: number): number;
}

/** One loaded instance of the library. */
export declare class MqxReduce {
  readonly raw: RawExports;
  readonly memory: WebAssembly.Memory;
  /** Whether this instance runs the SIMD128 module. */
  readonly simd: boolean;
  version(): number;
  countColors(image: RGBAImage): number;
  palette(image: RGBAImage, colors?: number, options?: PaletteOptions): Uint8Array;
  remap(image: RGBAImage, palette: PaletteInput, options?: RemapOptions): IndexedImage;
  reduce(image: RGBAImage, colors?: number, options?: ReduceOptions): IndexedImage;
  encodeBMP(indexed: IndexedImage, bitsPerPixel?: 1 | 4 | 8): Uint8Array;
}

/** Raised when the module's memory cannot hold a call's buffers; the module stays usable. */
export declare class OutOfMemoryError extends RangeError {}

/** Loads the library once; the functions below use that instance. */
export declare function init(options?: LoadOptions): Promise<MqxReduce>;
/** Loads an instance of its own. */
export declare function createMqxReduce(options?: LoadOptions): Promise<MqxReduce>;

export declare function countColors(image: RGBAImage): number;
export declare function palette(image: RGBAImage, colors?: number, options?: PaletteOptions): Uint8Array;
export declare function remap(image: RGBAImage, palette: PaletteInput, options?: RemapOptions): IndexedImage;
export declare function reduce(image: RGBAImage, colors?: number, options?: ReduceOptions): IndexedImage;
export declare function encodeBMP(indexed: IndexedImage, bitsPerPixel?: 1 | 4 | 8): Uint8Array;
export declare function raw(): RawExports;

/** The indexed PNG file (PLTE, and tRNS where an entry is not opaque). */
export declare function encodePNG(indexed: IndexedImage, options?: {
  deflate?: (bytes: Uint8Array) => Uint8Array | Promise<Uint8Array>;
}): Promise<Uint8Array>;
/** The bits per pixel encodePNG uses for a palette of k entries: 1, 2, 4 or 8. */
export declare function pngDepth(k: number): 1 | 2 | 4 | 8;
/** RGBA bytes of an indexed image. */
export declare function toRGBA(indexed: IndexedImage): Uint8ClampedArray;
/** An ImageData of an indexed image (browsers and workers; TypeError elsewhere). */
export declare function toImageData(indexed: IndexedImage): ImageData;
/** PSNR in dB as the command-line host measures it (Infinity when equal). */
export declare function psnr(image: RGBAImage, indexed: IndexedImage): number;
export declare function toPaletteBytes(palette: PaletteInput): Uint8Array;
export declare function simdSupported(): boolean;
/** The command-line host's named palettes (web, vga, gameboy, pico8, nes): name, title and number of colors. */
export declare function namedPalettes(): { name: string; title: string; colors: number }[];
/** A named palette as RGBA bytes; RangeError for an unknown name. */
export declare function namedPalette(name: string): Uint8Array;
/** Positions one resumable remapping call passes before it stops at a row end. */
export declare const PIXEL_BUDGET: number;

/** The library in a Web Worker (or a Node worker thread). */
export declare class ReduceWorker {
  constructor(worker: Worker | object);
  /** Starts the package's worker script and loads the library in it. */
  static create(options?: LoadOptions): Promise<ReduceWorker>;
  init(options?: LoadOptions): Promise<{ simd: boolean; version: number }>;
  version(): Promise<number>;
  countColors(image: RGBAImage): Promise<number>;
  palette(image: RGBAImage, colors?: number, options?: PaletteOptions): Promise<Uint8Array>;
  remap(image: RGBAImage, palette: PaletteInput, options?: RemapOptions): Promise<IndexedImage>;
  reduce(image: RGBAImage, colors?: number, options?: ReduceOptions): Promise<IndexedImage>;
  encodePNG(indexed: IndexedImage): Promise<Uint8Array>;
  encodeBMP(indexed: IndexedImage, bitsPerPixel?: 1 | 4 | 8): Promise<Uint8Array>;
  terminate(): Promise<number> | void;
}
