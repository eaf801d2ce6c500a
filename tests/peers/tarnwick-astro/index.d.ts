import type { AstroIntegration } from 'astro';
import type { LiveLoader, Loader } from 'astro/loaders';
import type { z } from 'astro/zod';

export interface TarnwickOptions {
  siteId?: string;
  runtimeUrl?: string;
  userOptions?: Record<string, unknown>;
}
export default function tarnwick(options?: TarnwickOptions): AstroIntegration;

export interface LoaderOptions {
  siteId?: string;
  country?: string;
  language?: string;
  metafields?: readonly unknown[];
  withProducts?: boolean;
}

export interface TarnwickProduct {
  id: string;
  shopifyId: string;
  handle: string;
  name: string;
  vendor: string;
}
export interface TarnwickCollection {
  id: string;
  handle: string;
  name: string;
  products: { collection: 'products'; id: string }[];
}
export interface TarnwickVendor {
  id: string;
  handle: string;
  name: string;
}

export function tarnwickProducts(options: LoaderOptions): Loader & { schema: z.ZodType<TarnwickProduct> };
export function tarnwickCollections(options: LoaderOptions): Loader & { schema: z.ZodType<TarnwickCollection> };
export function tarnwickVendors(options: LoaderOptions): Loader & { schema: z.ZodType<TarnwickVendor> };

export interface ProductFilter {
  collection?: string;
  vendor?: string;
}
export function tarnwickLiveProducts(options: LoaderOptions): LiveLoader<TarnwickProduct, { id: string }, ProductFilter>;
export function tarnwickLiveCollections(options: LoaderOptions): LiveLoader<TarnwickCollection, { id: string }>;
export function tarnwickLiveVendors(options: LoaderOptions): LiveLoader<TarnwickVendor, { id: string }>;

export const tarnwickSchemas: {
  product: z.ZodType<TarnwickProduct>;
  collection: z.ZodType<TarnwickCollection>;
  vendor: z.ZodType<TarnwickVendor>;
};
